#pragma once

#include <QString>

#include <chrono>

namespace app {

// The time since a moment (milliseconds since 1970-01-01 UTC) as a count, a blank and the
// translated unit: whole years of 365 days, else months of 30 days, else days, hours, or minutes
// ("0 " and the minutes unit under one minute). A moment after `now` counts as no time, one
// before 1970 as 1970.
[[nodiscard]] QString formatElapsedTime(qint64 sinceEpochMs,
                                        std::chrono::system_clock::time_point now);
[[nodiscard]] QString formatElapsedTime(qint64 sinceEpochMs);

} // namespace app
