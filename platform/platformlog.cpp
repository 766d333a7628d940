/*
 * Passes each line to the writer kept in a function-local static, created on first use, or to
 * qInfo while that is empty.
 */
#include "platform/platformlog.h"

#include <QDebug>

namespace platform {

namespace {

LogWriter &logWriter() {
    static LogWriter writer;
    return writer;
}

} // namespace

void setLogWriter(LogWriter writer) {
    logWriter() = std::move(writer);
}

void writeLog(const QString &line) {
    if (const LogWriter &writer = logWriter())
        writer(line);
    else
        qInfo().noquote() << line;
}

} // namespace platform
