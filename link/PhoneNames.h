// A phone's name as it is shown or logged. The name is whatever the phone said in its info
// packet: a lying phone may put a line end in it (forging a line of the manager's log), terminal
// codes, a bidirectional override that turns the text around, or hundreds of characters. No Qt
// here: libRapi, the manager and the desktop show names alike.
#pragma once

#include <string>
#include <string_view>

namespace PhoneNames {

// The most characters of a name shown; a longer one is cut there and ends in "…".
constexpr size_t kShownLimit = 40;
// What an empty name (or one of nothing that can be shown) is shown as.
constexpr std::string_view kNoName = "(no name)";

// `name` (UTF-8) with each control character, bidirectional control and invisible format
// character, and each byte that is no UTF-8, made into U+FFFD; spaces at either end dropped;
// at most kShownLimit characters; kNoName when nothing is left.
std::string shown(std::string_view name);
// The same for the other texts a phone says of itself (its platform, its model), which are
// empty when they are.
std::string shownText(std::string_view text);

} // namespace PhoneNames
