#pragma once

#include <qcoro/qcorotask.h>

namespace app::signedin {

// The seconds between two scheduled update checks of the auto-updater.
inline constexpr int kUpdateCheckIntervalSeconds = 86400;

// Asks the host's auto-updater, in this order, to use the update feed of AppConfig, to check now
// (quietly in the background, or with its own dialogs), and to check again every day. What the
// updater then does (download, signature check, the user's choice) is its own. A call the updater
// does not answer ends the check; it is written to the debug console and not thrown.
// The updater's reports of a check come back on its channel: a feed it could not read is logged
// (masked), and the answer of a check the user asked for shows as the application's notice,
// "networkFailedPleaseCheckTheNetworkConnectionAndTryAgain" with the masked feed address, or
// "latestVersion".
QCoro::Task<> checkForUpdates(bool inBackground);

} // namespace app::signedin
