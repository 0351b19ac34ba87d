#include "PinGuard.h"

#include <algorithm>

PinGuard::PinGuard(std::u16string pin) : PinGuard(std::move(pin), Schedule()) {}

PinGuard::PinGuard(std::u16string pin, Schedule schedule) : m_pin(std::move(pin)), m_schedule(schedule) {}

std::chrono::milliseconds PinGuard::waitAfter(int wrongInARow) const {
    const int beyond = wrongInARow - m_schedule.triesAnsweredAtOnce;
    if (beyond <= 0)
        return std::chrono::milliseconds(0);
    const int doublings = std::min(beyond - 1, 20);
    return std::min(m_schedule.firstWait * (int64_t(1) << doublings), m_schedule.longestWait);
}

PinGuard::Verdict PinGuard::judge(std::u16string_view given) {
    std::lock_guard guard(m_lock);
    const Clock::time_point now = Clock::now();
    if (now < m_lockedUntil)
        return {};
    const Clock::time_point at = std::max(now, m_nextVerdict);
    Verdict verdict;
    verdict.right = given == m_pin;
    if (verdict.right) {
        m_wrongInARow = 0;
    } else if (++m_wrongInARow >= m_schedule.triesBeforeLockout) {
        m_wrongInARow = 0;
        m_lockedUntil = at + m_schedule.lockout;
    }
    const Clock::time_point said =
        at + (verdict.right ? std::chrono::milliseconds(0) : waitAfter(m_wrongInARow));
    m_nextVerdict = said;
    verdict.wait = std::chrono::ceil<std::chrono::milliseconds>(said - now);
    return verdict;
}
