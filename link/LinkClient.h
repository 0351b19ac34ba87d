// A client of the connection managers, for LumenVeil, its command line and libRapi: the phones
// they hold, a phone's password handed to its manager, and a RAPI connection to a phone, which the
// manager opens and passes over, so that the password stays with the manager. No Qt here.
#pragma once

#include "LinkRequests.h"

#include <string>
#include <vector>

namespace LinkClient {

// The phones of every manager in LinkFolders::searchList(), in that order. A folder with no
// manager answering in it (none started, or one that has stopped) is skipped.
std::vector<LinkedPhone> listPhones();

// The phone among `phones` whose name (or address) is `wanted`, or the only one when `wanted` is
// empty; null when there is none such or the choice is not clear.
const LinkedPhone *choosePhone(const std::vector<LinkedPhone> &phones, const std::string &wanted);

// A connected TCP socket to the phone's RAPI port, unlocked already, in blocking mode; or -1 with
// `problem` set (the phone is locked, has gone, or did not answer).
int openRapi(const LinkedPhone &phone, std::string *problem);

enum class UnlockResult { Accepted, Refused, Failed };
// Gives the manager the phone's password, which it checks with the phone and keeps for the RAPI
// connections it opens. Failed comes with `problem` set.
UnlockResult unlock(const LinkedPhone &phone, const std::string &password, std::string *problem);

} // namespace LinkClient
