#pragma once
// The fixed English durations of the sleep timer. Safe on any thread.

#include <QString>

namespace QVSleepTexts {

// Whole hours or minutes, the larger unit only: "15 minutes", "1 hour".
[[nodiscard]] QString intervalText(double seconds);
// Up to hours, minutes and seconds, the zero units left out: "1m", "1h 2m 5s".
[[nodiscard]] QString remainingText(double seconds);
// Positional: "0:59", "1:02:05".
[[nodiscard]] QString remainingShortText(double seconds);

} // namespace QVSleepTexts
