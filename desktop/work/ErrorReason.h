// An error code's reason in words, from a table of them: one lookup for the link's error texts
// and the registry's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

template <typename Code> struct ErrorReason {
    Code error;
    const char *reason;
};

// The reason `table` gives `error`, or null when it gives none.
template <typename Code, size_t N> const char *ReasonFor(const ErrorReason<Code> (&table)[N], Code error) {
    const auto *found =
        std::find_if(std::begin(table), std::end(table),
                     [error](const ErrorReason<Code> &known) { return known.error == error; });
    return found != std::end(table) ? found->reason : nullptr;
}
