// What a client and a connection manager say on the manager's local socket, both ends: one request
// per connection, a line of text each way (UTF-8, fields split by tabs).
//   LIST                      -> a PHONE line per connected phone, then END
//   WATCH                     -> the same, and again whenever a phone comes, goes or is unlocked,
//                                for as long as the client stays connected
//   CONNECT <session>         -> OK with the RAPI socket attached (SCM_RIGHTS), or ERROR <text>
//   UNLOCK <session>, then the password on a line of its own
//                             -> OK, WRONG (the phone refused it), or ERROR <text>
// A session names one connection of one phone: a phone that leaves and comes back, or another at
// its address, has a new one, so that a request made for the phone the user chose reaches that
// phone or fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A phone a connection manager holds the control connection of.
struct LinkedPhone {
    std::string session; // the manager's name for this connection of the phone
    std::string address; // the phone's IP address
    bool locked = false; // it needs a password before its files can be reached
    std::string name;
    std::string platform;
    std::string model;
    std::string osVersion;
    std::string folder; // the manager's runtime folder (filled in by the client)
};

namespace LinkRequests {

constexpr std::string_view kList = "LIST";
constexpr std::string_view kWatch = "WATCH";
constexpr std::string_view kConnect = "CONNECT";
constexpr std::string_view kUnlock = "UNLOCK";
constexpr std::string_view kPhone = "PHONE";
constexpr std::string_view kEnd = "END";
constexpr std::string_view kOk = "OK";
constexpr std::string_view kWrong = "WRONG";
constexpr std::string_view kError = "ERROR";
// The longest line either end reads: a longer one is a broken peer.
constexpr size_t kLineLimit = 4096;

// A field with the tabs, line ends and other control characters a phone's name might carry made
// into spaces, so that it cannot break the line it travels in.
std::string cleanField(std::string_view text);

std::string phoneLine(const LinkedPhone &phone);
std::optional<LinkedPhone> readPhoneLine(std::string_view line);

// "ERROR\t<text>"; the text, cleaned.
std::string errorLine(std::string_view text);

// A request's verb and its one argument (empty when it has none).
struct Request {
    std::string verb;
    std::string argument;
};
Request readRequest(std::string_view line);

} // namespace LinkRequests
