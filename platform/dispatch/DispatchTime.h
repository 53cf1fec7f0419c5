#pragma once
// Turning waits and delays into steady-clock deadlines without overflow.

#include <algorithm>
#include <chrono>

namespace platform::detail {

// About a century: longer waits and delays mean "never, in practice".
inline constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24 * 365 * 100);

// Clamped in the caller's own unit, before any conversion could overflow.
template <typename Rep, typename Period>
[[nodiscard]] std::chrono::steady_clock::time_point deadlineAfter(std::chrono::duration<Rep, Period> wait) {
    using Wait = std::chrono::duration<Rep, Period>;
    const Wait bounded = std::clamp(wait, Wait::zero(), std::chrono::duration_cast<Wait>(kLongestWait));
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(bounded);
}

} // namespace platform::detail
