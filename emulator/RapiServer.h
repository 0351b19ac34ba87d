// The emulated phone's RAPI port: a TCP server that answers a PC's RAPI calls over the phone's
// folder and hive (the same calls and errors as libRapi's emulated phone), each connection on a
// thread of its own. Needs no window.
#pragma once

#include "PhoneProcessor.h"
#include "PinGuard.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// How long the phone waits on a PC, and how many it serves.
struct RapiServerLimits {
    std::chrono::milliseconds callTimeout{10000};  // a PC silent within a request, or too slow
    std::chrono::milliseconds idleTimeout{600000}; // a PC that asks nothing for 10 minutes is dropped
    // Connections served at once; as many more are answered that the phone is busy, and any
    // beyond those are closed at once.
    size_t connections = 8;
};

// What the phone's shell does for a PC when the phone has one (its window): start a program of the
// phone's as its Start menu starts it, and end the programs it started. Each is called on a
// connection's thread and hands the work to the shell's own, returning at once.
struct RapiServerShell {
    std::function<void(const std::u16string &cePath)> startProgram;
    std::function<void()> endPrograms;
};

class RapiServer {
public:
    // A locked phone: each connection begins with the password blob, XORed with `key`.
    struct Lock {
        std::shared_ptr<PinGuard> pin; // shared with the control channel, which counts tries too
        uint8_t key = 0;
    };

    using Limits = RapiServerLimits;

    // Listens on `address` (an IPv4 address such as "127.0.0.1") and `port` (0: a free one, see
    // port()), as a phone of `processor`. Nothing, with the reason in *error, when the port cannot
    // be had.
    static std::unique_ptr<RapiServer> start(const std::string &address, uint16_t port,
                                             std::optional<Lock> lock, std::string *error,
                                             const Limits &limits = Limits(),
                                             const PhoneProcessor &processor = PhoneProcessor::thisPc());
    // Stops listening, ends every connection and waits for their threads.
    ~RapiServer();
    RapiServer(const RapiServer &) = delete;
    RapiServer &operator=(const RapiServer &) = delete;

    uint16_t port() const;
    // The shell the connections made from now on start programs through; none by default, as a
    // phone without a screen has no programs to start.
    void setShell(RapiServerShell shell);

private:
    struct State;
    explicit RapiServer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};
