#include "app/frame/elapsedtime.h"

#include "app/frame/clock.h"
#include "app/frame/framehooks.h"

#include <algorithm>

namespace app {

QString formatElapsedTime(qint64 sinceEpochMs, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // Counted in milliseconds, within 1970 and now: a device's clock may answer any number, and
    // the clock's own finer unit cannot hold every one of them.
    const qint64 nowMs = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const qint64 momentMs = std::clamp(sinceEpochMs, std::min<qint64>(0, nowMs), nowMs);
    const auto elapsed = milliseconds(nowMs - momentMs);
    const auto days = duration_cast<std::chrono::days>(elapsed).count();
    const auto count = [](qint64 value, const char *unit) {
        return QString::number(value) + u' ' + translateKey(QLatin1String(unit));
    };
    if (const auto years = days / 365; years != 0)
        return count(years, "years");
    if (const auto months = days / 30; months != 0)
        return count(months, "months");
    if (days != 0)
        return count(days, "days");
    if (const auto hours = duration_cast<std::chrono::hours>(elapsed).count(); hours != 0)
        return count(hours, "hours");
    return count(duration_cast<minutes>(elapsed).count(), "minutes");
}

QString formatElapsedTime(qint64 sinceEpochMs) {
    return formatElapsedTime(sinceEpochMs, systemNow());
}

} // namespace app
