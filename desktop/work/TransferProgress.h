// A transfer's bytes as it goes, for the boxes and lines that show them.
#pragma once

#include <QString>

#include <functional>

// Told of a transfer's bytes as it goes, after each chunk: `done` so far of `total` (-1 when it is
// not known beforehand). False stops the transfer, which then fails with CancelledText() and
// leaves both sides as they were before it.
using TransferProgress = std::function<bool(qint64 done, qint64 total)>;
// What a transfer stopped by its progress says.
QString CancelledText();
// `done` bytes of `total` (-1 when not known) in words: "1.5 MiB of 3.0 MiB".
QString BytesDoneText(qint64 done, qint64 total);
