/*
 * Forwards the connection's calls to other layers through one process-wide table of callables.
 * Each free function looks up its own slot at the moment of the call, so a hook installed or
 * replaced later takes effect from the next call. The notification functions return nothing to the
 * connect, while the generator's result, or its exception, reaches whoever awaits it.
 */
#include "app/connection/connectionhooks.h"

#include <QLoggingCategory>

#include <stdexcept>

namespace app::connection {

namespace {
Q_LOGGING_CATEGORY(lcHooks, "plimox.connection.hooks")

QCoro::Task<QString> missingGenerator() {
    throw std::runtime_error("generateConfig error: no configuration generator");
    // Never reached, yet needed: a co_return makes this a coroutine, so the exception is stored in
    // the task and rethrown at the co_await.
    co_return QString();
}
} // namespace

ConnectionHooks &connectionHooks() {
    static ConnectionHooks hooks;
    return hooks;
}

void sendPushStatusCode(int code) {
    if (const auto &send = connectionHooks().sendPushStatusCode)
        send(code);
    else
        qCDebug(lcHooks) << "no push channel for status code" << code;
}

void logConnectClickEvent(ConnectType type, const std::optional<DropOffPoint> &location) {
    if (const auto &log = connectionHooks().logConnectClickEvent)
        log(type, location);
    else
        qCDebug(lcHooks) << "no analytics for Connect_click";
}

void logConnectFailedEvent(const QString &error) {
    if (const auto &log = connectionHooks().logConnectFailedEvent)
        log(error);
    else
        qCDebug(lcHooks) << "no analytics for Connect_failed";
}

void startWebSignIn() {
    if (const auto &start = connectionHooks().startWebSignIn)
        start();
    else
        qCDebug(lcHooks) << "no browser sign-in installed";
}

void startSignedInServices() {
    if (const auto &start = connectionHooks().startSignedInServices)
        start();
    else
        qCDebug(lcHooks) << "no signed-in services installed";
}

QCoro::Task<QString> generateConfig(ConnectType type, std::optional<DropOffPoint> location) {
    // Copied rather than referenced: the coroutine suspends here, and the callable with its
    // captures must survive a replacement of the slot meanwhile.
    if (const auto generate = connectionHooks().generateConfig)
        co_return co_await generate(type, std::move(location));
    co_return co_await missingGenerator();
}

} // namespace app::connection
