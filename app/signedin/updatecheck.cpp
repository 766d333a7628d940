#include "app/signedin/updatecheck.h"

#include "app/frame/appcontext.h"
#include "app/frame/applogger.h"

#include "engine/methodchannel.h"

#include <QVariantMap>

namespace app::signedin {

namespace {

const QString kAutoUpdaterChannel = QStringLiteral("auto_updater");

QCoro::Task<> callUpdater(QString method, QVariantMap arguments) {
    const engine::MethodChannel channel(kAutoUpdaterChannel, engine::ChannelSide::App);
    co_await channel.invokeMethod(std::move(method), QVariant(arguments));
}

} // namespace

QCoro::Task<> checkForUpdates(bool inBackground) {
    const QString feedUrl = AppContext::instance().config().updateFeedUrl;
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
