/*
 * Shows desktop notifications through the freedesktop notification service on the session bus. The
 * application must call "setup" first, which probes the service and connects its signals; "show"
 * then stores the id the service assigns beside the application's identifier. That map,
 * m_identifiers, ties the rest together: incoming signals are translated back to identifiers
 * through it, and "close" searches it the other way.
 */
#include "host/plugins/desktopnotificationsplugin.h"

#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/pluginsupport.h"

#include "engine/engine.h"
#include "engine/pluginregistrar.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingreply.h>

namespace host {

namespace {

const QString kChannel = QLatin1String(channels::kDesktopNotifications);
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage serviceCall(const QString &method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

DesktopNotificationsPlugin::DesktopNotificationsPlugin(engine::PluginRegistrar *registrar)
    : QObject(registrar->engine()), m_registrar(registrar) {
    handleCalls();
}

// The service's signals can concern notifications of other programs, so an id not in the map is
// ignored. The entry stays after a click, because the closing signal still needs it.
void DesktopNotificationsPlugin::onActionInvoked(uint id, const QString &actionKey) {
    const auto it = m_identifiers.constFind(id);
    if (it == m_identifiers.constEnd())
        return;
    if (actionKey == QLatin1String("default")) {
        sendEvent(kChannel, QStringLiteral("onClick"),
                  QVariantMap{{QStringLiteral("identifier"), *it}});
        return;
    }
    // Button keys are the indices that "show" assigned, so a key that is not a number is not one
    // of ours and is dropped.
    bool ok = false;
    const int index = actionKey.toInt(&ok);
    if (ok)
        sendEvent(kChannel, QStringLiteral("onClickAction"),
                  QVariantMap{{QStringLiteral("identifier"), *it},
                              {QStringLiteral("actionIndex"), index}});
}

// Taking the entry out ends the notification's life here: later signals with this id find nothing.
// The reason for closing, the second argument, is not passed on.
void DesktopNotificationsPlugin::onNotificationClosed(uint id, uint) {
    const QString identifier = m_identifiers.take(id);
    if (!identifier.isEmpty())
        sendEvent(kChannel, QStringLiteral("onClose"),
                  QVariantMap{{QStringLiteral("identifier"), identifier}});
}

void DesktopNotificationsPlugin::handleCalls() {
    QPointer<DesktopNotificationsPlugin> self(this);
    serveChannel(m_registrar, kChannel, [self](engine::MethodCall call) -> QCoro::Task<QVariant> {
        if (!self)
            throw engine::MethodCallError::notImplemented(kChannel, call.method);
        // The reference stays valid across the awaits, since the call is a parameter held in the
        // coroutine's frame.
        const QString &m = call.method;
        const QVariantMap args = call.arguments.toMap();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (m == QLatin1String("setup")) {
            self->m_appName = args.value(QStringLiteral("appName")).toString();
            // Being connected to the bus does not mean that a notification service runs there, so
            // an actual reply from it decides.
            bool ready = false;
            if (bus.isConnected()) {
                QDBusPendingReply<QString, QString, QString, QString> info =
                    bus.asyncCall(serviceCall(QStringLiteral("GetServerInformation")));
                co_await info;
                ready = self && info.isValid();
            }
            // The plug-in may have been destroyed during the await, so it is tested again before
            // its fields are used.
            if (!self)
                co_return QVariant(false);
            // The signals are connected at the first successful setup, and a repeated one leaves
            // them alone. The slots are looked up by their text at run time, so a changed slot
            // signature still compiles but no longer connects.
            if (ready && !self->m_signalsConnected) {
                bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"),
                            self.data(), SLOT(onActionInvoked(uint, QString)));
                bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                            self.data(), SLOT(onNotificationClosed(uint, uint)));
                self->m_signalsConnected = true;
            }
            // A later setup that fails clears this again, and "show" is then refused.
            self->m_setUp = ready;
            co_return QVariant(ready);
        }
        if (m == QLatin1String("show")) {
            if (!self->m_setUp)
                throw engine::MethodCallError(
                    QStringLiteral("notReady"),
                    QStringLiteral("desktop notifications are not set up"));
            const QString identifier = args.value(QStringLiteral("identifier")).toString();
            // A click on the notification itself is the "default" action.
            QStringList actions{QStringLiteral("default"), QString()};
            // Actions travel as pairs of key and label. Buttons "Open" and "Later" give default,
            // an empty label, 0, Open, 1, Later; a click on "Later" comes back with key "1" and is
            // sent as actionIndex 1.
            const QVariantList buttons = args.value(QStringLiteral("actions")).toList();
            for (int i = 0; i < buttons.size(); ++i)
                actions << QString::number(i)
                        << buttons.at(i).toMap().value(QStringLiteral("text")).toString();
            QDBusMessage notify = serviceCall(QStringLiteral("Notify"));
            // The order and the exact types are fixed by the service's signature, hence the
            // explicit uint and int. The 0 asks for a new notification instead of replacing one,
            // and -1 leaves the display time to the service.
            notify << self->m_appName << uint(0) << QString()
                   << args.value(QStringLiteral("title")).toString()
                   << args.value(QStringLiteral("body")).toString() << actions << QVariantMap()
                   << int(-1);
            QDBusPendingReply<uint> reply = bus.asyncCall(notify);
            co_await reply;
            if (!reply.isValid())
                throw engine::MethodCallError(QStringLiteral("notificationFailed"),
                                              reply.error().message());
            // The id is known only from the reply, so the link to the identifier is made here,
            // after the await.
            if (self)
                self->m_identifiers.insert(reply.value(), identifier);
            co_return QVariant();
        }
        if (m == QLatin1String("close")) {
            const QString identifier = args.value(QStringLiteral("identifier")).toString();
            // The service never assigns 0, so it can stand for an unknown identifier; the call
            // then sends nothing and still succeeds.
            const uint id = self->m_identifiers.key(identifier, 0);
            if (id != 0) {
                QDBusMessage close = serviceCall(QStringLiteral("CloseNotification"));
                close << id;
                QDBusPendingReply<> reply = bus.asyncCall(close);
                // The map entry is left in place: the service's closing signal removes it and
                // triggers "onClose".
                co_await reply;
            }
            co_return QVariant();
        }
        throw engine::MethodCallError::notImplemented(kChannel, m);
    });
}

void registerDesktopNotificationsPlugin(engine::PluginRegistrar *registrar) {
    new DesktopNotificationsPlugin(registrar);
}

} // namespace host
