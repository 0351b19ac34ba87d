# Installs pppd's peer file and the link's setting into the /etc of the prefix: beside a prefix that
# is a /usr (/usr's own is /etc, the package's too), else below it, as GNU's sysconfdir.
set(etc "${CMAKE_INSTALL_PREFIX}/etc")
if(CMAKE_INSTALL_PREFIX MATCHES "^(.*)/usr/?$")
    set(etc "${CMAKE_MATCH_1}/etc")
endif()
file(INSTALL DESTINATION "${etc}/ppp/peers" TYPE FILE FILES "${CMAKE_CURRENT_LIST_DIR}/lumenveil")
file(INSTALL DESTINATION "${etc}/default" TYPE FILE
    FILES "${CMAKE_CURRENT_LIST_DIR}/lumenveil.default" RENAME lumenveil)
