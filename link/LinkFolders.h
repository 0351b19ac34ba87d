// Where the connection managers are: each one keeps its local socket in a runtime folder of its
// own. A user's manager uses $XDG_RUNTIME_DIR/lumenveil; each system service (one per phone port)
// uses /run/lumenveil/<port>/. No Qt here: libRapi links this too.
#pragma once

#include <string>
#include <vector>

namespace LinkFolders {

// The manager's local socket, inside its runtime folder.
constexpr const char *kSocketName = "link.sock";

// The folder a manager run by the user uses when given none: $XDG_RUNTIME_DIR/lumenveil, or
// empty when XDG_RUNTIME_DIR is not set.
std::string userFolder();

// The folders a client looks in, in order: the user's folder, then each /run/lumenveil/*/; the
// colon-separated LUMENVEIL_LINK_DIRS replaces that list (for tests).
std::vector<std::string> searchList();

} // namespace LinkFolders
