#pragma once

#include <QObject>

namespace engine {
class PluginRegistrar;
}

namespace host {

// The maker's core-bridge plug-in: it serves the core bridge's channel "velonet_lib_android" and
// the maker's application channel "Vanto". The application tells it the kill-switch setting with
// "killSwitchStatusChange" (a bool); it keeps the setting and answers true.
class CoreBridgePlugin : public QObject {
    Q_OBJECT
public:
    explicit CoreBridgePlugin(engine::PluginRegistrar *registrar);

    // The kill-switch setting the application reported last; off until it reports one.
    [[nodiscard]] bool killSwitchEnabled() const { return m_killSwitchEnabled; }

private:
    bool m_killSwitchEnabled = false;
};

} // namespace host
