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

// The folders of LinkFolders::searchList() whose manager this user may not reach (the folder is
// another group's, as a system service's is): a phone may be connected there all the same.
std::vector<std::string> unreachableFolders();

// The phone among `phones` whose name (or address) is `wanted`, or the only one when `wanted` is
// empty; null when there is none such or the choice is not clear.
const LinkedPhone *choosePhone(const std::vector<LinkedPhone> &phones, const std::string &wanted);

// A connected TCP socket to the phone's RAPI port, unlocked already, in blocking mode; or -1 with
// `problem` set (the phone is locked, has gone, or did not answer).
int openRapi(const LinkedPhone &phone, std::string *problem);

// A RAPI connection for CeRapiInit, to the phone that LUMENVEIL_LINK_PHONE names (its address or
// name) among those connected; with the variable unset, to the only phone connected. -1 with
// `none` set when no phone is to be used (none connected and none named, or the variable set
// empty: the emulated phone's folder); -1 with `problem` set when the phone named is not there, is
// locked, or did not answer, and with `locked` set for a locked one. rapi.h has no way to choose a
// phone, so the choice travels in the environment, which LumenVeil and its command line set.
int openChosenPhone(bool *none, bool *locked, std::string *problem);

enum class UnlockResult { Accepted, Refused, Failed };
// Gives the manager the phone's password, which it checks with the phone and keeps for the RAPI
// connections it opens. Failed comes with `problem` set.
UnlockResult unlock(const LinkedPhone &phone, const std::string &password, std::string *problem);

} // namespace LinkClient
