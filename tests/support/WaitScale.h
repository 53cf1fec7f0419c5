#pragma once
// The room a bounded wait is given in this build: a sanitized build runs two to three times
// slower, and a bound is a safety net for a state that comes, not a moment. qvtest::waitUntil
// applies it by itself; this is for the bounds it does not take, such as QProcess's waits.

#include <chrono>

namespace qvtest {

// `bound` as qvtest::waitUntil would wait it.
[[nodiscard]] std::chrono::milliseconds scaled(std::chrono::milliseconds bound);

// The same, in the milliseconds QProcess's waits take.
[[nodiscard]] inline int scaledMs(std::chrono::milliseconds bound) { return int(scaled(bound).count()); }

} // namespace qvtest
