#pragma once

#include "app/frame/appenums.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace app::connection {

// An error the user reads as it is, without the "Exception: " of the flow's own errors: the
// backend's refusal of the region.
class ConnectFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The flow from a tap to a running core, and back.
QCoro::Task<> startConnect();
// Returns when the connection may go on; raises the reason otherwise.
QCoro::Task<> preConnectChecks();
void checkLocalRulesSynced();
// The running security software of the company's list, then the other VPN adapters.
QCoro::Task<QStringList> findSecuritySoftware();
void showSecuritySoftwareNotice();
void changeConnectType(std::optional<ConnectType> type);
[[nodiscard]] bool isConnecting();

QCoro::Task<> stopConnect();
QCoro::Task<> restartConnect();
QCoro::Task<> onRulesReloadFlagChanged(bool value);
QCoro::Task<> reloadRulesIfNeeded();

// The taps of the home page.
void onConnectButtonTap();
QCoro::Task<> onModeCardTap();
QCoro::Task<> openSignInPage();
void showDisconnectWarning(std::function<void()> confirmAction);
QCoro::Task<> confirmDisconnectWithKillSwitch();

// Answers whether the type was stored; one that was not is said so.
QCoro::Task<bool> saveConnectType(ConnectType type);
// Stores the setting and waits, then tells the native side; a failing channel call reaches the
// caller with the preference already saved. A setting that could not be stored is said so and not
// told. Answers whether it was stored.
QCoro::Task<bool> saveKillSwitch(bool on);
[[nodiscard]] ConnectType loadConnectType();

// Allowed, or not with the backend's message.
QCoro::Task<std::pair<bool, QString>> checkRegionalRestriction();
QCoro::Task<bool> confirmOfficeWifiIfNeeded();
QCoro::Task<bool> askOfficeWifiConsent(QString wifiName);
// The Wi-Fi names of the company settings that count as office networks; none without settings.
[[nodiscard]] QStringList officeWifiNames();
// The Wi-Fi names the user agreed to accelerate on during this run.
[[nodiscard]] QSet<QString> &officeWifiConsents();
void neverNotifySecuritySoftware();
void openConnectFailedFeedback();

void showKillSwitchModeDialog(ConnectType type);
void showDisconnectWarningDialog(std::function<void()> confirmAction);
QCoro::Task<> showWifiWarningDialog(QString wifiName);

// "[a, b]", "[]" when empty.
[[nodiscard]] QString bracketList(const QStringList &items);
// The translation of `key` with each "%s" replaced by the next argument.
[[nodiscard]] QString formatPlaceholders(const QString &key, const QStringList &arguments);

} // namespace app::connection
