// Which phone the next command works on: a phone on the wire that a connection manager holds, or,
// when none is connected, the emulated phone's folder on this PC. Free of widgets, for the window
// and the command line alike.
#pragma once

#include "LinkRequests.h"

#include <QString>

#include <optional>
#include <vector>

// The phones the connection managers hold now.
std::vector<LinkedPhone> ConnectedPhones();

// When a connection manager runs that this user may not reach, what to do about it ("... for the
// group plugdev ..."); empty otherwise. Said where no phone is found, since one may be there.
QString UnreachableLinksText();

// The phone named `wanted` (its name or address), or with `wanted` empty the only one connected;
// std::nullopt for the emulated phone's folder when none is connected and none was named. False
// with `problem` set when the name is not one of theirs, or when several are connected and none
// was named: the problem says which are there.
bool ChoosePhone(const QString &wanted, std::optional<LinkedPhone> *chosen, QString *problem);

// Makes the next CeRapiInit use `phone` (the folder when none). libRapi has no way in rapi.h to be
// told which phone, so the choice travels in its environment (LUMENVEIL_LINK_PHONE, the phone's
// address; empty for the folder), which libRapi reads at CeRapiInit.
void UsePhone(const std::optional<LinkedPhone> &phone);

// "Phone: <name>" for a phone on the wire, "Phone: emulated" (the emulated phone on this PC)
// otherwise: short, so that the window's title shows it whole.
QString PhoneCaption(const std::optional<LinkedPhone> &phone);

// Gives the manager the password of the locked `phone`: true when the phone took it; false with
// `problem` set ("The phone refused the password." when it was wrong, which may be tried again).
bool UnlockPhone(const LinkedPhone &phone, const QString &password, bool *refused, QString *problem);
