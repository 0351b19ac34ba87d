// The locked phone's PIN and its count of wrong tries, shared by every way a PC gives a PIN (the
// control channel, each RAPI connection's first bytes, CeCheckPassword), as a handset counts them:
// the first wrong tries are answered at once, each one after waits longer, and after too many in a
// row the phone refuses every PIN, the right one too, for a while. Tries are judged one after
// another, so that PCs trying side by side gain nothing.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

class PinGuard {
public:
    struct Schedule {
        int triesAnsweredAtOnce = 3;
        std::chrono::milliseconds firstWait{1000}; // doubling with each wrong try after those
        std::chrono::milliseconds longestWait{8000};
        int triesBeforeLockout = 10; // wrong in a row
        std::chrono::milliseconds lockout{300000};
    };
    struct Verdict {
        bool right = false;
        std::chrono::milliseconds wait{0}; // how long to hold the verdict back before saying it
    };

    explicit PinGuard(std::u16string pin); // a handset's schedule
    PinGuard(std::u16string pin, Schedule schedule);
    Verdict judge(std::u16string_view given);

private:
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds waitAfter(int wrongInARow) const;

    const std::u16string m_pin;
    const Schedule m_schedule;
    std::mutex m_lock;
    int m_wrongInARow = 0;
    Clock::time_point m_nextVerdict; // the earliest the next verdict is said
    Clock::time_point m_lockedUntil;
};
