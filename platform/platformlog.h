#pragma once

#include <QString>

#include <functional>

namespace platform {

using LogWriter = std::function<void(const QString &line)>;

// The platform layer's own lines (a stored file it keeps aside as damaged) go to the writer the
// application sets at start-up, so that they stand in the application's log with its other lines;
// until it sets one they go to the debug console. Set before other threads start.
void setLogWriter(LogWriter writer);
void writeLog(const QString &line);

} // namespace platform
