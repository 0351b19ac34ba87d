// A transfer's progress as a test sees it: what it was told, and a cancel from a chosen call on.
#pragma once

#include <QList>
#include <QtGlobal>

#include <functional>
#include <utility>

// The bytes a transfer moves in its first call, after which it is told; the later calls are sized
// to the link's rate (on this PC's fast link, the rest of a small file goes in one).
inline constexpr qint64 kTransferChunk = 16 * 1024;

class ProgressLog {
public:
    // Answers false from the call `stopAt` on; never when 0.
    explicit ProgressLog(int stopAt = 0) : m_stopAt(stopAt) {}

    QList<std::pair<qint64, qint64>> told; // each call's bytes done and total

    std::function<bool(qint64, qint64)> progress() {
        return [this](qint64 done, qint64 total) {
            told.append({done, total});
            return m_stopAt == 0 || told.size() < m_stopAt;
        };
    }

private:
    int m_stopAt;
};
