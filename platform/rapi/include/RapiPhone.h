// libRapi's one word to the program beyond the RAPI calls, and no RAPI call itself. ActiveSync
// holds one phone, so rapi.h never says which; a PC here may hold several, each a session of a
// connection manager, and the program says which one the next CeRapiInit opens.
#pragma once

#include "rapi.h"

#ifdef __cplusplus
extern "C" {
#endif

// The next CeRapiInit opens the phone that the connection manager whose runtime folder is
// `managerFolder` holds as `session`, or fails when that session has ended (the phone left, or
// came back as another); with both null, the emulated phone's folder on this PC. Until this is
// called, CeRapiInit opens the only phone connected, or the emulated phone when no manager runs.
RAPI_API void WINAPI RapiUsePhone(const char *managerFolder, const char *session);

#ifdef __cplusplus
}
#endif
