/*
 * Reads, copies and clears the app log for one page and formats a list of time and message entries
 * for another. Both copy actions join their lines with newlines and share one helper that fills
 * the clipboard and shows a toast.
 */
#include "app/pages/support/logcontrollers.h"

#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

namespace app::support {

namespace {

void copyWithToast(const QString &text) {
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    // The toast is a coroutine and the callers are plain functions that cannot await it, so it
    // runs detached.
    startDetached(DialogHelper::showToast(translateKey(QStringLiteral("copySuccess"))),
                  QStringLiteral("copySuccess"));
}

} // namespace

void OperationLogsController::onReady() {
    PageController::onReady();
    loadLogLines();
}

void OperationLogsController::loadLogLines() {
    try {
        // The list is assigned only once the read has returned, so an exception skips both the
        // assignment and the signal.
        m_lines = readLogLines(AppLogger::instance());
        Q_EMIT linesChanged();
        printDebugLog(QStringLiteral("readLogs"));
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("readLogs failed: ") + QString::fromUtf8(error.what()));
    }
}

void OperationLogsController::copyLogs() {
    copyWithToast(m_lines.join(QLatin1Char('\n')));
}

// Empties the log file before reading it again. Without a sink there is nothing to clear and the
// lines are just reloaded.
void OperationLogsController::refreshOperationLogs() {
    if (LogFileSink *sink = AppLogger::instance().sink())
        sink->clearLogFile();
    loadLogLines();
}

void LogsController::onInit() {
    setName(QStringLiteral("logs"));
    BasePageController::onInit();
}

QVariantList LogsController::entries() const {
    QVariantList list;
    for (const LogLine &entry : m_entries) {
        QVariantMap item;
        item.insert(QStringLiteral("time"), entry.time);
        item.insert(QStringLiteral("message"), entry.message);
        list.append(item);
    }
    return list;
}

QString LogsController::copyText() const {
    QStringList texts;
    for (const LogLine &entry : m_entries)
        texts << QStringLiteral("time:") + entry.time + QStringLiteral(" message:") + entry.message;
    return texts.join(QLatin1Char('\n'));
}

void LogsController::copyLogs() {
    copyWithToast(copyText());
}

} // namespace app::support
