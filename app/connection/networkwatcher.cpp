/*
 * Turns raw connectivity events into one check per settled network change. An event that differs
 * from the previous one restarts a six-second timer; when it fires, the interface and Wi-Fi names
 * are compared with those of the last run. A difference runs the office Wi-Fi check, which shows
 * or dismisses the warning, and then raises the session's flag for reloading rules. The shared
 * watcher keeps the timer, the last names and the last event between calls.
 */
#include "app/connection/networkwatcher.h"

#include "app/api/connectivitychanges.h"
#include "app/connection/connectflow.h"
#include "app/connection/connectiontimers.h"
#include "app/core/devicequeries.h"
#include "app/core/platformfacilities.h"
#include "app/frame/appcontext.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/sessionstate.h"
#include "app/frame/windowshell.h"

#include "engine/methodchannel.h"

#include <QDateTime>
#include <QVariantMap>

#include <exception>

namespace app::connection {

namespace {

QString nowText() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Finds each kind by comparing the name with the names of the listed kinds; a name that matches
// none is left out of the text.
QString kindsText(const QStringList &kinds) {
    ConnectivityKinds parsed;
    for (const QString &name : kinds) {
        for (auto kind : {platform::ConnectivityKind::bluetooth, platform::ConnectivityKind::wifi,
                          platform::ConnectivityKind::ethernet, platform::ConnectivityKind::mobile,
                          platform::ConnectivityKind::none, platform::ConnectivityKind::vpn,
                          platform::ConnectivityKind::other})
            if (platform::connectivityKindName(kind) == name)
                parsed << kind;
    }
    return connectivityText(parsed);
}

// A failed lookup becomes an empty name, which still counts as a recorded value: moving from a
// named interface to a failed lookup is a change.
QString currentInterfaceName() {
    try {
        return defaultInterfaceName();
    } catch (const std::exception &) {
        return QString();
    }
}

QString warningText(const QString &wifiName) {
    return formatPlaceholders(QStringLiteral("wifiDetectionNotificationMsg"),
                              QStringList{wifiName});
}

QStringList openAction() {
    return QStringList{translateKey(QStringLiteral("openVanto"))};
}

QStringList notificationPlatformNames() {
    return QStringList{QStringLiteral("windows")};
}

QCoro::Task<> dismissWarning() {
    co_await DialogHelper::dismissWifiWarningDialog();
}

} // namespace

NetworkChangeWatcher &NetworkChangeWatcher::instance() {
    static NetworkChangeWatcher watcher;
    return watcher;
}

void NetworkChangeWatcher::watchConnectivity() {
    // The channel has one handler on this side; it hands every event to all listeners, the push
    // channel's connectivity wait among them.
    ConnectivityChanges::serveChannel();
    // A repeated call adds no second connection, so one event reaches the handler once.
    if (!m_listening) {
        m_listening = true;
        QObject::connect(&ConnectivityChanges::instance(), &ConnectivityChanges::changed,
                         &ConnectivityChanges::instance(),
                         [](const QStringList &kinds) { instance().onConnectivityEvent(kinds); });
    }
}

void NetworkChangeWatcher::onConnectivityEvent(const QStringList &kinds) {
    // The first event passes because nothing is stored yet. The lists are compared in order, so
    // wifi, vpn followed by vpn, wifi counts as a change.
    if (m_lastEventKinds && *m_lastEventKinds == kinds)
        return;
    m_lastEventKinds = kinds;
    onNetworkChanged(kinds);
}

void NetworkChangeWatcher::onNetworkChanged(const QStringList &kinds) {
    writeInfoLog(QStringLiteral("网络发生变化：") + kindsText(kinds) + QStringLiteral("}"));
    // A change during the wait starts the delay again: events at 0 s and 4 s lead to one run at 10
    // s.
    if (m_settleTimer) {
        printDebugLog(QStringLiteral("取消定时任务---") + nowText());
        m_settleTimer.reset();
    }
    m_settleTimer = timerSource().start(settleDelay, false, [this] {
        // The run forgets its timer at once, so a change during the run starts a fresh one.
        m_settleTimer.reset();
        startDetached(onNetworkSettled(), QStringLiteral("onNetworkSettled"));
    });
}

QCoro::Task<> NetworkChangeWatcher::onNetworkSettled() {
    printDebugLog(QStringLiteral("定时任务执行---") + nowText());
    const QString interfaceName = currentInterfaceName();
    // A failing facility ends the run; the next change starts over.
    const std::optional<QString> wifiName = platformFacilities().networkInformation->wifiName();
    writeInfoLog(QStringLiteral("当前网卡：") + interfaceName);
    writeInfoLog(QStringLiteral("当前wifi:") + wifiName.value_or(QStringLiteral("null")));
    // The first run only records where the machine is, with no warning and no reload. Afterwards
    // the interface name is set, if only to an empty text, so this branch is not taken again until
    // reset().
    if (!m_lastInterfaceName && !m_lastWifiName) {
        writeInfoLog(QStringLiteral("历史网卡为null"));
        writeInfoLog(QStringLiteral("历史wifi为null"));
        m_lastInterfaceName = interfaceName;
        m_lastWifiName = wifiName;
        co_return;
    }
    // Both names must match; the same Wi-Fi over another interface is still a change.
    if (m_lastInterfaceName == interfaceName && m_lastWifiName == wifiName) {
        writeInfoLog(QStringLiteral("网卡相同"));
        writeInfoLog(QStringLiteral("wifi相同"));
        co_return;
    }
    writeInfoLog(QStringLiteral("网卡不同或wifi不同"));
    // Stored before the await, so a run that begins while the check is suspended compares with
    // this network and not with the one before it.
    m_lastInterfaceName = interfaceName;
    m_lastWifiName = wifiName;
    co_await checkOfficeWifi();
    // Raised whatever the check decided, since its early exits return normally too.
    SessionState::instance().rulesReloadNeeded() = true;
}

// m_listening stays set because the signal connection outlives the reset; clearing it would let
// the next watchConnectivity() connect a second time.
void NetworkChangeWatcher::reset() {
    m_settleTimer.reset();
    m_lastInterfaceName.reset();
    m_lastWifiName.reset();
    m_lastEventKinds.reset();
}

void watchConnectivity() {
    NetworkChangeWatcher::instance().watchConnectivity();
}

// The tests go from stored state to the Wi-Fi query, and each one that fails after the first takes
// down a warning left from an earlier network. With no office names configured it leaves at once
// and touches no dialog.
QCoro::Task<> checkOfficeWifi() {
    const QStringList office = officeWifiNames();
    if (office.isEmpty())
        co_return;
    if (SessionState::instance().connectionState().value().state() != ConnectionState::connected) {
        co_await dismissWarning();
        co_return;
    }
    if (!isWifiOrVpnConnectivity()) {
        co_await dismissWarning();
        co_return;
    }
    const std::optional<QString> name = getWifiName();
    if (!name || name->isEmpty()) {
        co_await dismissWarning();
        writeInfoLog(QStringLiteral("getWiFiName failed, stop Wi-Fi switch check"));
        co_return;
    }
    if (!containsAnyOf(*name, office)) {
        co_await dismissWarning();
        co_return;
    }
    // An exception from the dialog or the notification ends here in the log, so onNetworkSettled()
    // still reaches its reload flag.
    try {
        co_await showWifiWarningDialog(*name);
        const QString title = AppContext::instance().config().displayName;
        const QString message = warningText(*name);
        co_await postLocalNotification(title, message, notificationPlatformNames());
        writeInfoLog(QStringLiteral("push local notification success"));
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("push local notification failed: ") +
                     QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> postLocalNotification(QString title, QString text, QStringList platforms) {
    for (const QString &platform : platforms) {
        if (platform == QLatin1String("windows"))
            co_await postWindowsNotification(title, text);
    }
}

QCoro::Task<> postWindowsNotification(QString title, QString text) {
    DesktopNotification notification;
    notification.title = std::move(title);
    notification.body = std::move(text);
    notification.actions = openAction();
    co_await showNotification(std::move(notification));
}

} // namespace app::connection
