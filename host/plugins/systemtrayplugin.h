#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace engine {
class PluginRegistrar;
}

namespace host {

// The system-tray facility: the tray icon with its context menu, the tray's events ("click",
// "right-click", "double-click", "middle-click") sent to the application as "onTrayEvent", menu
// choices as "onMenuItemClick", show and hide of the main window, and whether the desktop has a
// tray at all ("isSystemTrayAvailable").
class SystemTrayPlugin : public QObject {
    Q_OBJECT
public:
    explicit SystemTrayPlugin(engine::PluginRegistrar *registrar);
    ~SystemTrayPlugin() override;

    [[nodiscard]] QSystemTrayIcon *trayIcon() const { return m_icon.get(); }
    [[nodiscard]] QMenu *menu() const { return m_menu.get(); }
    // The asset path of the icon shown, as the application gave it.
    [[nodiscard]] QString iconPath() const { return m_iconPath; }

private:
    void handleCalls();
    bool setIcon(const QString &assetPath);
    void buildMenu(const QVariantList &items);

    engine::PluginRegistrar *m_registrar;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
    QString m_iconPath;
};

} // namespace host
