// A client of the connection managers, for LumenVeil, its command line and libRapi: the phones
// they hold, a phone's password handed to its manager, and a RAPI connection to a phone, which the
// manager opens and passes over, so that the password stays with the manager. No Qt here.
#pragma once

#include "LinkRequests.h"

#include <string>
#include <vector>

namespace LinkClient {

// The phones of every manager in LinkFolders::searchList(), in that order. A folder with no
// manager answering in it (none started, or one that has stopped) is skipped; `managerFound`,
// when given, says whether any manager answered.
std::vector<LinkedPhone> listPhones(bool *managerFound = nullptr);

// The folders of LinkFolders::searchList() whose manager this user may not reach (the folder is
// another group's, as a system service's is): a phone may be connected there all the same.
std::vector<std::string> unreachableFolders();

// The phones among `phones` whose name or address is exactly `wanted`: more than one when names
// are shared, or when one phone's name is another's address.
std::vector<LinkedPhone> phonesNamed(const std::vector<LinkedPhone> &phones, const std::string &wanted);

// A connected TCP socket to the RAPI port of the phone that the manager in `folder` holds as
// `session`, unlocked already, in blocking mode; or -1 with `problem` set (the phone is locked, has
// gone, or did not answer). A phone that left and came back has another session: this one fails.
int openSession(const std::string &folder, const std::string &session, std::string *problem);
int openRapi(const LinkedPhone &phone, std::string *problem);

enum class UnlockResult { Accepted, Refused, Failed };
// Gives the manager the phone's password, which it checks with the phone and keeps for the RAPI
// connections it opens. Failed comes with `problem` set.
UnlockResult unlock(const LinkedPhone &phone, const std::string &password, std::string *problem);

} // namespace LinkClient
