/*
 * Connects the platform's connectivity monitor to the application in both directions. A "check"
 * call reads the monitor's current kinds, and the monitor's changed signal is passed on as an
 * event; both turn the kinds into names through kindNames, so the two carry the same form. The
 * engine owns the plug-in, which owns the monitor.
 */
#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/pluginsupport.h"

#include "engine/engine.h"
#include "engine/pluginregistrar.h"

#include "platform/connectivity.h"

#include <QPointer>
#include <QVariantMap>

namespace host {

namespace {

const QString kChannel = QLatin1String(channels::kConnectivity);

// Keeps the order of the kinds; an empty list gives an empty list of names.
QStringList kindNames(const QList<platform::ConnectivityKind> &kinds) {
    QStringList names;
    for (platform::ConnectivityKind kind : kinds)
        names << platform::connectivityKindName(kind);
    return names;
}

// The network-connectivity facility: the current connectivity kinds, and "onConnectivityChanged"
// with the new kinds whenever they change.
class ConnectivityPlugin : public QObject {
public:
    explicit ConnectivityPlugin(engine::PluginRegistrar *registrar)
        : QObject(registrar->engine()), m_monitor(platform::createConnectivityMonitor()) {
        // The plug-in is the connection's context, so the handler is dropped together with it.
        connect(m_monitor.get(), &platform::ConnectivityMonitor::changed, this,
                [](const QList<platform::ConnectivityKind> &kinds) {
                    QVariantMap event;
                    event.insert(QStringLiteral("kinds"), kindNames(kinds));
                    sendEvent(kChannel, QStringLiteral("onConnectivityChanged"), event);
                });
        QPointer<ConnectivityPlugin> self(this);
        serveChannel(registrar, kChannel, [self](engine::MethodCall call) -> QCoro::Task<QVariant> {
            // Once the plug-in is gone there is no monitor to ask, so even "check" is answered as
            // not implemented.
            if (self && call.method == QLatin1String("check"))
                co_return QVariant(kindNames(self->m_monitor->current()));
            throw engine::MethodCallError::notImplemented(kChannel, call.method);
        });
    }

private:
    std::unique_ptr<platform::ConnectivityMonitor> m_monitor;
};

} // namespace

void registerConnectivityPlugin(engine::PluginRegistrar *registrar) {
    new ConnectivityPlugin(registrar);
}

} // namespace host
