#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace e2e {

class StatusNotifierWatcher;

// The tray a desktop would run, for a program under test: a private D-Bus session bus with a
// StatusNotifierWatcher on it, so that Qt's tray icon registers as a StatusNotifierItem; its menu
// is then read and clicked over the dbusmenu protocol as a tray host does.
class TrayHost : public QObject {
    Q_OBJECT
public:
    TrayHost();
    ~TrayHost() override;

    // Starts the bus and puts the watcher on it; answers false when it cannot.
    bool start();
    // For DBUS_SESSION_BUS_ADDRESS of the programs that should see this tray.
    [[nodiscard]] QString busAddress() const { return m_address; }

    struct Item {
        QString service;
        QString path;
    };
    // The items registered so far, oldest first.
    [[nodiscard]] QList<Item> items() const;
    // The process that owns an item's bus name, or 0.
    [[nodiscard]] qint64 ownerPid(const Item &item) const;
    // The item's "Menu" object path, or nothing when it has none (yet).
    [[nodiscard]] std::optional<QString> menuPath(const Item &item) const;

    struct MenuEntry {
        int id = 0;
        QString label;
    };
    // The entries of the item's menu, depth first, without the root.
    [[nodiscard]] QList<MenuEntry> menuEntries(const Item &item) const;
    // Sends "clicked" for the entry with this label; answers false when there is none.
    bool clickMenuEntry(const Item &item, const QString &label);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    std::optional<QDBusConnection> m_connection;
    std::unique_ptr<StatusNotifierWatcher> m_watcher;
};

} // namespace e2e
