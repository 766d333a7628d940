#pragma once

#include "platform/connectivity.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace app::connection {

class TimerHandle;

// Notices that the machine moved to another network, waits for the change to settle, warns about
// an office Wi-Fi and asks a running connection to reload its rules.
class NetworkChangeWatcher {
public:
    static constexpr std::chrono::seconds settleDelay{6};

    static NetworkChangeWatcher &instance();

    // Subscribes to the connectivity facility's change events for the life of the process.
    void watchConnectivity();
    // One event of the facility; a list equal to the previous event's is not a change.
    void onConnectivityEvent(const QStringList &kinds);
    void onNetworkChanged(const QStringList &kinds);
    QCoro::Task<> onNetworkSettled();

    [[nodiscard]] bool isSettling() const { return bool(m_settleTimer); }
    // Forgets everything (tests).
    void reset();

private:
    std::unique_ptr<TimerHandle> m_settleTimer;
    std::optional<QString> m_lastInterfaceName;
    std::optional<QString> m_lastWifiName;
    std::optional<QStringList> m_lastEventKinds;
    bool m_listening = false;
};

void watchConnectivity();
QCoro::Task<> checkOfficeWifi();
// Only the Windows entry of the platforms does anything.
QCoro::Task<> postLocalNotification(QString title, QString text, QStringList platforms);
QCoro::Task<> postWindowsNotification(QString title, QString text);

} // namespace app::connection
