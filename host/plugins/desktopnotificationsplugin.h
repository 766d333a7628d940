#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace engine {
class PluginRegistrar;
}

namespace host {

// Desktop notifications through the freedesktop notification service of the session bus. The
// application names each notification by its own identifier; clicks come back as "onClick",
// action buttons as "onClickAction" (with the button's index) and closed ones as "onClose".
class DesktopNotificationsPlugin : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotificationsPlugin(engine::PluginRegistrar *registrar);

    [[nodiscard]] bool isSetUp() const { return m_setUp; }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void handleCalls();

    engine::PluginRegistrar *m_registrar;
    bool m_setUp = false;
    bool m_signalsConnected = false;
    QString m_appName;
    // Service id -> the application's identifier, while the notification is shown.
    QHash<uint, QString> m_identifiers;
};

} // namespace host
