/*
 * Serves two application channels and remembers the kill-switch setting sent on one of them. The
 * setting is recorded and logged here, and killSwitchEnabled hands it out; nothing in this code
 * acts on it.
 */
#include "host/plugins/corebridgeplugin.h"

#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/pluginsupport.h"

#include "engine/engine.h"
#include "engine/pluginregistrar.h"

#include <QLoggingCategory>
#include <QPointer>

namespace host {

namespace {

Q_LOGGING_CATEGORY(lcCoreBridge, "plimox.plugins.corebridge")

const QString kVanto = QLatin1String(channels::kVanto);

} // namespace

CoreBridgePlugin::CoreBridgePlugin(engine::PluginRegistrar *registrar)
    : QObject(registrar->engine()) {
    // The application only listens on the core bridge's channel; it calls nothing there.
    serveChannel(registrar, QLatin1String(channels::kVelonetLib));
    // The handler can outlive the plug-in, so it goes through a guarded pointer.
    QPointer<CoreBridgePlugin> self(this);
    serveChannel(registrar, kVanto, [self](engine::MethodCall call) -> QCoro::Task<QVariant> {
        if (!self || call.method != QLatin1String("killSwitchStatusChange"))
            throw engine::MethodCallError::notImplemented(kVanto, call.method);
        // Checked by type and not converted: toBool would quietly read the number 1 as true. A
        // refused call leaves the earlier setting as it was.
        if (call.arguments.typeId() != QMetaType::Bool)
            throwBadArguments(kVanto, call, QStringLiteral("the setting is not a bool"));
        self->m_killSwitchEnabled = call.arguments.toBool();
        qCDebug(lcCoreBridge, "kill switch %s", self->m_killSwitchEnabled ? "on" : "off");
        co_return QVariant(true);
    });
}

// The engine owns the plug-in through its parent link.
void registerVelonetLibWindowsPlugin(engine::PluginRegistrar *registrar) {
    new CoreBridgePlugin(registrar);
}

} // namespace host
