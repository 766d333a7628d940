#include "host/plugins/autoupdaterplugin.h"

#include "host/plugins/certificatetrust.h"
#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"

#include "engine/engine.h"
#include "engine/pluginregistrar.h"

#include "platform/knownfolders.h"
#include "platform/settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QVariantMap>

#include <qcoro/qcoronetworkreply.h>

namespace host {

namespace {

const QString kChannel = QLatin1String(channels::kAutoUpdater);
constexpr qint64 kMaximumUpdateSize = qint64(2) * 1024 * 1024 * 1024;

class DialogPrompter final : public UpdatePrompter {
public:
    bool askToDownload(const UpdateItem &item, const QString &currentVersion) override {
        const QString version = item.shortVersion.isEmpty() ? item.version : item.shortVersion;
        return QMessageBox::question(
                   nullptr, QStringLiteral("Plimo X"),
                   QStringLiteral("Plimo X %1 is available (you have %2).\nDownload it now?")
                       .arg(version, currentVersion)) == QMessageBox::Yes;
    }

    void tell(const QString &message, bool isError) override {
        if (isError)
            QMessageBox::warning(nullptr, QStringLiteral("Plimo X"), message);
        else
            QMessageBox::information(nullptr, QStringLiteral("Plimo X"), message);
    }
};

QNetworkRequest requestFor(const QUrl &url) {
    QNetworkRequest request(url);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // A test or demo authority comes from the settings; the system's authorities stay trusted.
    ssl.addCaCertificates(configuredExtraAuthorities());
    request.setSslConfiguration(ssl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(60000);
    return request;
}

QString fileNameFor(const QUrl &url) {
    const QString name = QFileInfo(url.path()).fileName();
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return QStringLiteral("update.bin");
    return name;
}

} // namespace

std::unique_ptr<UpdatePrompter> createDialogPrompter() {
    return std::make_unique<DialogPrompter>();
}

AutoUpdaterPlugin::AutoUpdaterPlugin(engine::PluginRegistrar *registrar,
                                     std::unique_ptr<UpdatePrompter> prompter)
    : QObject(registrar->engine()), m_registrar(registrar), m_prompter(std::move(prompter)),
      m_network(std::make_unique<QNetworkAccessManager>()) {
    connect(&m_schedule, &QTimer::timeout, this, [this] { checkForUpdates(true); });
    handleCalls();
}

AutoUpdaterPlugin::~AutoUpdaterPlugin() = default;

int AutoUpdaterPlugin::scheduledIntervalSeconds() const {
    return m_schedule.isActive() ? m_schedule.interval() / 1000 : 0;
}

QString AutoUpdaterPlugin::updatesDirectory() {
    return platform::knownFolderPath(platform::KnownFolder::LocalAppDataCache) +
           QStringLiteral("/updates");
}

void AutoUpdaterPlugin::checkForUpdates(bool inBackground) {
    if (m_checking)
        return;
    m_checking = true;
    runCheck(inBackground);
}

void AutoUpdaterPlugin::finish(Outcome outcome, bool inBackground, const QString &message) {
    m_checking = false;
    const bool isError = outcome == Outcome::FeedFailed || outcome == Outcome::DownloadFailed ||
                         outcome == Outcome::SignatureRejected;
    // A background check stays quiet unless it has something the user asked for.
    const bool quiet =
        inBackground && (outcome == Outcome::UpToDate || outcome == Outcome::FeedFailed);
    if (!message.isEmpty() && !quiet && outcome != Outcome::Declined)
        m_prompter->tell(message, isError);
    if (isError)
        qWarning("auto updater: %s", qPrintable(message));
    Q_EMIT checkFinished(outcome);
}

QCoro::Task<> AutoUpdaterPlugin::runCheck(bool inBackground) {
    QPointer<AutoUpdaterPlugin> self(this);
    const QString current = QCoreApplication::applicationVersion();
    if (m_feedUrl.scheme() != QLatin1String("https")) {
        finish(Outcome::FeedFailed, inBackground,
               QStringLiteral("The update feed must be an https address."));
        co_return;
    }
    std::unique_ptr<QNetworkReply> feedReply(m_network->get(requestFor(m_feedUrl)));
    co_await feedReply.get();
    if (!self)
        co_return;
    if (feedReply->error() != QNetworkReply::NoError) {
        finish(Outcome::FeedFailed, inBackground,
               QStringLiteral("The update feed could not be read: ") + feedReply->errorString());
        co_return;
    }
    QString feedError;
    const auto update = newestUpdate(feedReply->readAll(), current, &feedError);
    if (!feedError.isEmpty()) {
        finish(Outcome::FeedFailed, inBackground,
               QStringLiteral("The update feed is not valid: ") + feedError);
        co_return;
    }
    if (!update) {
        finish(Outcome::UpToDate, inBackground,
               QStringLiteral("You are using the latest version of Plimo X (%1).").arg(current));
        co_return;
    }
    if (!m_prompter->askToDownload(*update, current)) {
        finish(Outcome::Declined, inBackground, QString());
        co_return;
    }
    const QByteArray publicKey = QByteArray::fromBase64(
        platform::SettingsFile::instance().string("updatePublicKey").toLatin1());
    if (publicKey.size() != 32 || update->edSignature.isEmpty()) {
        finish(Outcome::SignatureRejected, inBackground,
               publicKey.size() != 32
                   ? QStringLiteral("Updates cannot be verified: no signing key is configured.")
                   : QStringLiteral("The update is not signed and was not downloaded."));
        co_return;
    }
    if (update->url.scheme() != QLatin1String("https")) {
        finish(Outcome::DownloadFailed, inBackground,
               QStringLiteral("The update must be downloaded over https."));
        co_return;
    }
    std::unique_ptr<QNetworkReply> download(m_network->get(requestFor(update->url)));
    download->setReadBufferSize(0);
    co_await download.get();
    if (!self)
        co_return;
    const QByteArray bytes = download->readAll();
    if (download->error() != QNetworkReply::NoError || bytes.size() > kMaximumUpdateSize ||
        (update->length >= 0 && bytes.size() != update->length)) {
        finish(Outcome::DownloadFailed, inBackground,
               QStringLiteral("The update could not be downloaded: ") +
                   (download->error() != QNetworkReply::NoError ? download->errorString()
                                                                : QStringLiteral("wrong size")));
        co_return;
    }
    if (!verifyEd25519(publicKey, bytes, update->edSignature)) {
        finish(Outcome::SignatureRejected, inBackground,
               QStringLiteral("The downloaded update failed its signature check and was deleted."));
        co_return;
    }
    QDir().mkpath(updatesDirectory());
    const QString path = QDir(updatesDirectory()).filePath(fileNameFor(update->url));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        finish(Outcome::DownloadFailed, inBackground,
               QStringLiteral("The update could not be saved: ") + file.errorString());
        co_return;
    }
    // Kept as data: nothing here runs it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_downloadedFile = path;
    finish(Outcome::Downloaded, inBackground,
           QStringLiteral("Plimo X %1 was downloaded and verified:\n%2")
               .arg(update->shortVersion.isEmpty() ? update->version : update->shortVersion, path));
}

void AutoUpdaterPlugin::handleCalls() {
    QPointer<AutoUpdaterPlugin> self(this);
    serveChannel(m_registrar, kChannel, [self](engine::MethodCall call) -> QCoro::Task<QVariant> {
        if (!self)
            throw engine::MethodCallError::notImplemented(kChannel, call.method);
        const QVariantMap args = call.arguments.toMap();
        if (call.method == QLatin1String("setFeedURL")) {
            self->m_feedUrl = QUrl(args.value(QStringLiteral("feedURL")).toString());
            co_return QVariant();
        }
        if (call.method == QLatin1String("checkForUpdates")) {
            self->checkForUpdates(args.value(QStringLiteral("inBackground"), true).toBool());
            co_return QVariant();
        }
        if (call.method == QLatin1String("setScheduledCheckInterval")) {
            const int seconds = args.value(QStringLiteral("interval")).toInt();
            if (seconds > 0)
                self->m_schedule.start(std::chrono::seconds(seconds));
            else
                self->m_schedule.stop();
            co_return QVariant();
        }
        throw engine::MethodCallError::notImplemented(kChannel, call.method);
    });
}

void registerAutoUpdaterPlugin(engine::PluginRegistrar *registrar) {
    new AutoUpdaterPlugin(registrar, createDialogPrompter());
}

} // namespace host
