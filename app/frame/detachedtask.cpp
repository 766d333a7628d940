/*
 * Wraps a task in a coroutine that awaits it and turns whatever it throws into a log line.
 */
#include "app/frame/detachedtask.h"

#include "app/frame/applogger.h"

#include <exception>

namespace app {

namespace {
// Both parameters are taken by value, so the coroutine owns them across its suspensions.
QCoro::Task<> runDetached(QCoro::Task<> task, QString what) {
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        writeInfoLog(what + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        writeInfoLog(what + QStringLiteral(" failed"));
    }
}
} // namespace

void startDetached(QCoro::Task<> task, QString what) {
    runDetached(std::move(task), std::move(what));
}

} // namespace app
