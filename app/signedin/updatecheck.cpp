/*
 * Drives the auto-updater over one method channel, used in both directions. checkForUpdates
 * registers the report handler and then awaits three calls in turn: the feed address, the check,
 * the schedule. The updater's reports arrive separately in onUpdaterReport, which decides from the
 * report's own inBackground flag whether to show a notice, so nothing is remembered here between a
 * check and its answer.
 */
#include "app/signedin/updatecheck.h"

#include "app/api/requestpipeline.h"
#include "app/frame/appcontext.h"
#include "app/frame/applogger.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"

#include "engine/methodchannel.h"

#include <QVariantMap>

namespace app::signedin {

namespace {

const QString kAutoUpdaterChannel = QStringLiteral("auto_updater");

// The parameters are taken by value so that the coroutine's frame owns them while the call is
// awaited.
QCoro::Task<> callUpdater(QString method, QVariantMap arguments) {
    const engine::MethodChannel channel(kAutoUpdaterChannel, engine::ChannelSide::App);
    co_await channel.invokeMethod(std::move(method), QVariant(arguments));
}

void showUpdateNotice(const QString &content) {
    NoticeDialogRequest notice;
    notice.title = translateKey(QStringLiteral("checkUpdate"));
    notice.content = content;
    DialogHelper::showNoticeDialog(std::move(notice));
}

// The updater's report of a check that found nothing to offer.
QCoro::Task<QVariant> onUpdaterReport(engine::MethodCall call) {
    const QVariantMap report = call.arguments.toMap();
    // A report without the flag counts as a background one and shows no notice.
    const bool asked = !report.value(QStringLiteral("inBackground"), true).toBool();
    if (call.method == QLatin1String("onUpdaterError")) {
        // The network stack names the whole feed address in its error texts.
        writeInfoLog(QStringLiteral("checkForUpdates failed: ") +
                     maskedLogText(report.value(QStringLiteral("message")).toString()));
        if (asked)
            showUpdateNotice(translateKey(QStringLiteral(
                                 "networkFailedPleaseCheckTheNetworkConnectionAndTryAgain")) +
                             QLatin1Char('\n') +
                             maskedLogText(report.value(QStringLiteral("feedURL")).toString()));
    } else if (call.method == QLatin1String("onUpdateNotAvailable")) {
        if (asked)
            showUpdateNotice(translateKey(QStringLiteral("latestVersion")));
    } else {
        throw engine::MethodCallError::notImplemented(kAutoUpdaterChannel, call.method);
    }
    co_return QVariant();
}

} // namespace

QCoro::Task<> checkForUpdates(bool inBackground) {
    const QString feedUrl = AppContext::instance().config().updateFeedUrl;
    // Set before the first call, so that a report sent while the check runs finds its handler.
    engine::MethodChannel(kAutoUpdaterChannel, engine::ChannelSide::App)
        .setMethodCallHandler(onUpdaterReport);
    // The calls share one try: when setFeedURL throws, neither the check nor the schedule is sent.
    try {
        QVariantMap feed;
        feed.insert(QStringLiteral("feedURL"), feedUrl);
        co_await callUpdater(QStringLiteral("setFeedURL"), feed);
        QVariantMap check;
        check.insert(QStringLiteral("inBackground"), inBackground);
        co_await callUpdater(QStringLiteral("checkForUpdates"), check);
        QVariantMap schedule;
        schedule.insert(QStringLiteral("interval"), kUpdateCheckIntervalSeconds);
        co_await callUpdater(QStringLiteral("setScheduledCheckInterval"), schedule);
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("checkForUpdates failed: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace app::signedin
