// Which phone the next command works on: a phone on the wire that a connection manager holds, or
// the emulated phone's folder on this PC when no manager runs or when it is named. Free of
// widgets, for the window and the command line alike.
#pragma once

#include "LinkRequests.h"

#include <QString>

#include <optional>
#include <vector>

// What --phone takes for the emulated phone's folder on this PC.
inline const QString kEmulatedPhoneWord = QStringLiteral("emulated");

// The phones the connection managers hold now. `managerFound`, when given, says whether a manager
// runs: one that answers, or one this user may not reach (a phone may be connected to it).
std::vector<LinkedPhone> ConnectedPhones(bool *managerFound = nullptr);

// When a connection manager runs that this user may not reach, what to do about it ("... for the
// group plugdev ..."); empty otherwise. Said where no phone is found, since one may be there.
QString UnreachableLinksText();

// "No phone is connected.", with what UnreachableLinksText() says.
QString NoPhoneText();

// The phone whose name or address is exactly `wanted`; "emulated" for the emulated phone's folder
// (std::nullopt). With `wanted` empty: the only phone connected, or the emulated phone's folder
// when no manager runs. False with `problem` set when a manager runs and no phone is connected
// ("No phone is connected."), when no phone is `wanted`, when two or more are (their addresses
// said), or when several are connected and none was named: the problem says which are there.
bool ChoosePhone(const QString &wanted, std::optional<LinkedPhone> *chosen, QString *problem);

// `phone` among `phones`, by its session; or, once it has left, the phone that came at its address
// (it again, or another handset on its cable); null when there is none.
const LinkedPhone *PhoneInPlaceOf(const std::vector<LinkedPhone> &phones, const LinkedPhone &phone);

// Makes the next CeRapiInit open `phone`, by the session its manager gave it (the emulated phone's
// folder when none): a phone that has left since fails, and is never taken for another.
void UsePhone(const std::optional<LinkedPhone> &phone);

// The phone's name as it is shown: the cleaned name in quotes ("\"SPV\""), or the emulated phone.
QString PhoneShown(const std::optional<LinkedPhone> &phone);

// "Phone: <name>" for a phone on the wire, "Phone: emulated" (the emulated phone on this PC)
// otherwise: short, so that the window's title shows it whole.
QString PhoneCaption(const std::optional<LinkedPhone> &phone);

// "SPV (127.0.0.1)": a phone among others, by its name and its address.
QString PhoneChoiceText(const LinkedPhone &phone);

// Gives the manager the password of the locked `phone`: true when the phone took it; false with
// `problem` set ("The phone refused the password." when it was wrong, which may be tried again).
bool UnlockPhone(const LinkedPhone &phone, const QString &password, bool *refused, QString *problem);
