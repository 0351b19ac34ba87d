// A fault for the tests, outside the shipped registry library: linked into a test, it wraps the
// query calls (the linker's --wrap) so that a data read of the value named by the environment
// variable LUMENVEIL_REGISTRY_FAIL_READ fails with ERROR_CANTREAD (1012), as one from a damaged
// store would. Size-only queries, other values and missing ones behave as ever.
#pragma once

#include <windows.h>

// The variable that names the value whose data reads fail (compared without regard to case).
inline constexpr char kRegistryFailReadVariable[] = "LUMENVEIL_REGISTRY_FAIL_READ";
