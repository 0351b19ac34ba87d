# CeSetup, the setup package's control file, as a library: for package/ (which writes it), the
# emulated phone's installer (which reads it) and the fuzz target of its reader.
add_library(lumenveil_ce_setup STATIC ${CMAKE_CURRENT_LIST_DIR}/CeSetup.cpp ${CMAKE_CURRENT_LIST_DIR}/CeSetup.h)
target_include_directories(lumenveil_ce_setup PUBLIC ${CMAKE_CURRENT_LIST_DIR})
lumenveil_strict(lumenveil_ce_setup)
