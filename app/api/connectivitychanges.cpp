/*
 * Passes connectivity events from the method channel to Qt listeners: the handler registered by
 * serveChannel() unpacks the kinds and calls publish(), which emits changed() on the one shared
 * object.
 */
#include "app/api/connectivitychanges.h"

#include "engine/methodchannel.h"

#include <QVariantMap>

namespace app {

namespace {

QCoro::Task<QVariant> handleConnectivityEvent(engine::MethodCall call) {
    if (call.method != QLatin1String("onConnectivityChanged"))
        throw engine::MethodCallError::notImplemented(QStringLiteral("connectivity"), call.method);
    // Arguments that are not a map, or lack "kinds", become an empty list, which is still
    // published.
    ConnectivityChanges::publish(
        call.arguments.toMap().value(QStringLiteral("kinds")).toStringList());
    co_return QVariant();
}

} // namespace

ConnectivityChanges &ConnectivityChanges::instance() {
    static ConnectivityChanges changes;
    return changes;
}

void ConnectivityChanges::publish(const QStringList &kinds) {
    Q_EMIT instance().changed(kinds);
}

void ConnectivityChanges::serveChannel() {
    engine::MethodChannel(QStringLiteral("connectivity"), engine::ChannelSide::App)
        .setMethodCallHandler(handleConnectivityEvent);
}

} // namespace app
