// Where the connection managers are: each one keeps its local socket in a runtime folder of its
// own. A user's manager uses $XDG_RUNTIME_DIR/lumenveil; each system service (one per phone port)
// uses /run/lumenveil/<port>/. No Qt here: libRapi links this too.
#pragma once

#include <string>
#include <vector>

namespace LinkFolders {

// The manager's local socket, inside its runtime folder.
constexpr const char *kSocketName = "link.sock";

// The folder a manager run by the user uses when given none: $XDG_RUNTIME_DIR/lumenveil, or,
// when XDG_RUNTIME_DIR is not set, lumenveil-<uid> in $TMPDIR (or /tmp), where the user's
// commands look too.
std::string userFolder();

// Why `folder` is no place for a manager's socket, or empty when it is: it must be a folder (not
// a link to one) of this user's own, and no one else may write in it, or they could put a
// socket of their own in the manager's place and hear the passwords given to it.
std::string privateFolderProblem(const std::string &folder);

// The folders a client looks in, in order: the user's folder (when it is private), then each
// /run/lumenveil/*/; the colon-separated LUMENVEIL_LINK_DIRS replaces that list (for tests).
std::vector<std::string> searchList();

} // namespace LinkFolders
