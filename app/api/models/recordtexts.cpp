/*
 * Joins a log line's set time and message into one text.
 */
#include "app/api/models/recordtexts.h"

namespace app {

QString logLineText(const LogLine &line) {
    return QStringLiteral("time:") + line.time.value() + QStringLiteral(" message:") +
           line.message.value();
}

} // namespace app
