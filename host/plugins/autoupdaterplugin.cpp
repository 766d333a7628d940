/*
 * Checks a release feed over https, asks the user about a newer version and keeps the download
 * once its Ed25519 signature verifies. Channel calls and the schedule timer both lead to
 * checkForUpdates, which lets one check run at a time and starts the coroutine runCheck. That
 * coroutine fetches the feed and then the update through receiveInto, and while the plug-in lives
 * it ends each path in finish, which clears the running flag, reports the outcome and emits
 * checkFinished. The plug-in can be destroyed while a transfer is awaited, so a QPointer is tested
 * before members are used again.
 */
#include "host/plugins/autoupdaterplugin.h"

#include "host/plugins/certificatetrust.h"
#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/pluginsupport.h"

#include "engine/engine.h"
#include "engine/pluginregistrar.h"

#include "platform/knownfolders.h"
#include "platform/settingsfile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTimer>
#include <QVariantMap>

#include <qcoro/qcoronetworkreply.h>

#include <optional>

namespace host {

namespace {

const QString kChannel = QLatin1String(channels::kAutoUpdater);
// Caps a download when the feed states no length, or states a larger one.
constexpr qint64 kMaximumUpdateSize = qint64(2) * 1024 * 1024 * 1024;
// An appcast lists a few releases in a few kilobytes.
constexpr qint64 kMaximumFeedSize = qint64(4) * 1024 * 1024;

// The boxes have no parent window and are modal: each call blocks in a nested event loop until the
// user answers, so timers and channel calls can still run meanwhile.
class DialogPrompter final : public UpdatePrompter {
public:
    bool askToDownload(const UpdateItem &item, const QString &currentVersion) override {
        // The short version is the one shown to users; the full version stands in when the feed
        // gives none.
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

// Builds the request for both the feed and the update, so the two share the same trust, redirect
// and timeout rules.
QNetworkRequest requestFor(const QUrl &url) {
    QNetworkRequest request(url);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // A test or demo authority comes from the settings; the system's authorities stay trusted.
    ssl.addCaCertificates(configuredExtraAuthorities());
    request.setSslConfiguration(ssl);
    // A redirect from https to http is refused, so the scheme checks in runCheck also hold for the
    // address finally reached.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Ends a transfer that makes no progress for 60 seconds. A slow but steady one passes, which
    // is why the feed has a separate limit on its whole duration.
    request.setTransferTimeout(60000);
    return request;
}

// Takes the last component of the URL's path, without the query: /releases/setup.exe gives
// setup.exe, while /releases/ has no last component and gives update.bin. A leading dot is turned
// down too, which rules out ".." and names the constructor's clean-up of ".download-*" would
// remove.
QString fileNameFor(const QUrl &url) {
    const QString name = QFileInfo(url.path()).fileName();
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return QStringLiteral("update.bin");
    return name;
}

// A reply finishes inside its own signal, where the frame that awaits it resumes; it goes once
// that signal has returned.
struct LaterDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using Reply = std::unique_ptr<QNetworkReply, LaterDeleter>;

// How a bounded transfer into a device ended.
struct Transfer {
    // Set before the abort, so the caller can tell a refusal from a network failure; the reply
    // itself would merely say that the operation was cancelled.
    bool tooLarge = false;
    bool tooSlow = false;
    // The sink took fewer bytes than it was given, for example on a full disk.
    bool writeFailed = false;
};

// Takes the reply's body into `sink` as it arrives and ends the transfer as soon as it is
// announced or grows larger than `maxBytes`, so that no more than that is ever held or written,
// or, with a `timeLimit`, once it has taken that long in whole.
QCoro::Task<Transfer> receiveInto(QNetworkReply *reply, QIODevice *sink, qint64 maxBytes,
                                  std::optional<std::chrono::milliseconds> timeLimit = {}) {
    Transfer transfer;
    qint64 received = 0;
    // Runs inside the reply's own signals, so the abort is queued: a direct one would emit
    // finished and resume the awaiting coroutine in the middle of the handler.
    auto refuse = [&] {
        transfer.tooLarge = true;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
        // A reply that has finished by itself is not marked as too slow, even if the timer fires
        // before the coroutine stops it.
        if (reply->isFinished())
            return;
        transfer.tooSlow = true;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    if (timeLimit)
        deadline.start(*timeLimit);
    // Moves what has arrived into the sink. The size is tested before the write: with a limit of
    // 1000 bytes and 900 received, a chunk of 200 makes 1100 and is dropped, so the sink never
    // holds more than the limit.
    auto take = [&] {
        // An aborted reply is closed and cannot be read, and after a refusal nothing more is to be
        // stored.
        if (transfer.tooLarge || transfer.tooSlow || !reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (received > maxBytes)
            refuse();
        else if (sink->write(chunk) != chunk.size())
            transfer.writeFailed = true;
    };
    // An announced Content-Length over the limit ends the transfer before the body is read. The
    // header can be absent or wrong, so take still counts the real bytes.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!transfer.tooLarge && length.isValid() && length.toLongLong() > maxBytes)
            refuse();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    // A reply that has already finished is not awaited, since its finished signal is past.
    if (!reply->isFinished())
        co_await reply;
    deadline.stop();
    // Collects bytes that arrived without a further readyRead before the end.
    take();
    // The handlers refer to locals of this coroutine's frame, and the reply outlives the frame, so
    // they are cut off before returning.
    QObject::disconnect(reply, nullptr, reply, nullptr);
    co_return transfer;
}

// Whether the file's bytes carry `signature`; read through a mapping, so that a large update is
// never copied into memory.
bool fileSignatureVerifies(QFile &file, const QByteArray &publicKey, const QByteArray &signature) {
    const qint64 size = file.size();
    // An empty range cannot be mapped, so an empty file is verified as an empty message.
    if (size == 0)
        return verifyEd25519(publicKey, QByteArray(), signature);
    uchar *bytes = file.map(0, size);
    if (!bytes)
        return false;
    // The byte array refers to the mapping without copying it, so the mapping has to last until
    // verification is over.
    const bool verified = verifyEd25519(
        publicKey, QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), size), signature);
    file.unmap(bytes);
    return verified;
}

} // namespace

std::unique_ptr<UpdatePrompter> createDialogPrompter() {
    return std::make_unique<DialogPrompter>();
}

// The engine becomes the parent and so owns the plug-in; the network manager in turn belongs to
// the plug-in. Scheduled checks count as background checks.
AutoUpdaterPlugin::AutoUpdaterPlugin(engine::PluginRegistrar *registrar,
                                     std::unique_ptr<UpdatePrompter> prompter)
    : QObject(registrar->engine()), m_registrar(registrar), m_prompter(std::move(prompter)),
      m_network(new QNetworkAccessManager(this)) {
    connect(&m_schedule, &QTimer::timeout, this, [this] { checkForUpdates(true); });
    // A download cut off by the end of the program never got to remove its partial file.
    QDir updates(updatesDirectory());
    // The names start with a dot, which makes the files hidden on Unix-like systems, so the
    // listing must ask for hidden entries.
    const QStringList partials = updates.entryList({QStringLiteral(".download-*")},
                                                   QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : partials)
        updates.remove(name);
    handleCalls();
}

AutoUpdaterPlugin::~AutoUpdaterPlugin() = default;

// Gives 0 when no schedule is active. The timer counts in milliseconds, so an interval set as 3600
// seconds is held as 3600000 and read back as 3600.
int AutoUpdaterPlugin::scheduledIntervalSeconds() const {
    return m_schedule.isActive() ? m_schedule.interval() / 1000 : 0;
}

QString AutoUpdaterPlugin::updatesDirectory() {
    return platform::knownFolderPath(platform::KnownFolder::LocalAppDataCache) +
           QStringLiteral("/updates");
}

void AutoUpdaterPlugin::checkForUpdates(bool inBackground) {
    // The flag stays true only while everyone who asked did so in the background: true joined by
    // false gives false, and a later background request does not turn it back.
    if (m_checking) {
        // The running check answers whoever asked since it started.
        m_inBackground = m_inBackground && inBackground;
        return;
    }
    // Both fields are set before runCheck, because the coroutine starts at once and can reach
    // finish before it returns, as with a feed address that is not https. Dropping the returned
    // task does not stop the coroutine.
    m_checking = true;
    m_inBackground = inBackground;
    runCheck();
}

// Ends a check. A path of runCheck must come here once before it returns, or m_checking stays set
// and later requests merely join a check that is over.
void AutoUpdaterPlugin::finish(Outcome outcome, const QString &message) {
    // Cleared before anything is reported, so that a new check can start from a handler of the
    // events below or while a message box is open.
    m_checking = false;
    const bool inBackground = m_inBackground;
    const bool isError = outcome == Outcome::FeedFailed || outcome == Outcome::DownloadFailed ||
                         outcome == Outcome::SignatureRejected;
    if (outcome == Outcome::FeedFailed || outcome == Outcome::UpToDate) {
        // How such a check ended is the application's to show, in its own look and language, or
        // to keep quiet about after a background check; the updater only reports it.
        QVariantMap report;
        report.insert(QStringLiteral("feedURL"), m_feedUrl.toString());
        report.insert(QStringLiteral("inBackground"), inBackground);
        if (outcome == Outcome::FeedFailed)
            report.insert(QStringLiteral("message"), message);
        sendEvent(kChannel,
                  outcome == Outcome::FeedFailed ? QStringLiteral("onUpdaterError")
                                                 : QStringLiteral("onUpdateNotAvailable"),
                  report);
    } else if (!message.isEmpty() && outcome != Outcome::Declined) {
        // These outcomes follow the user's consent to a download, so they are shown even when the
        // check began in the background.
        m_prompter->tell(message, isError);
    }
    if (isError)
        qWarning("auto updater: %s", qPrintable(message));
    Q_EMIT checkFinished(outcome);
}

// Each step that fails calls finish and returns, and the locals clean up after it: the replies are
// deleted later and the partial file is removed by its destructor.
QCoro::Task<> AutoUpdaterPlugin::runCheck() {
    QPointer<AutoUpdaterPlugin> self(this);
    const QString current = QCoreApplication::applicationVersion();
    if (m_feedUrl.scheme() != QLatin1String("https")) {
        finish(Outcome::FeedFailed, QStringLiteral("The update feed must be an https address."));
        co_return;
    }
    const Reply feedReply(m_network->get(requestFor(m_feedUrl)));
    QBuffer feed;
    feed.open(QIODevice::WriteOnly);
    const Transfer feedTransfer =
        co_await receiveInto(feedReply.get(), &feed, kMaximumFeedSize, m_feedTimeLimit);
    // Nothing is reported when the plug-in has gone, since finish is a member and has no object
    // left to run on.
    if (!self)
        co_return;
    // Both refusals are tested before the reply's error, because an aborted reply also carries an
    // error and its text would hide the reason.
    if (feedTransfer.tooSlow) {
        finish(Outcome::FeedFailed, QStringLiteral("The update feed did not arrive within %1 ms.")
                                        .arg(m_feedTimeLimit.count()));
        co_return;
    }
    if (feedTransfer.tooLarge) {
        finish(Outcome::FeedFailed,
               QStringLiteral("The update feed is larger than %1 bytes.").arg(kMaximumFeedSize));
        co_return;
    }
    if (feedReply->error() != QNetworkReply::NoError) {
        finish(Outcome::FeedFailed,
               QStringLiteral("The update feed could not be read: ") + feedReply->errorString());
        co_return;
    }
    QString feedError;
    // An error text and an empty result mean different things: the first is a feed that could not
    // be understood, the second a valid feed with nothing newer than the running version.
    const auto update = newestUpdate(feed.data(), current, &feedError);
    if (!feedError.isEmpty()) {
        finish(Outcome::FeedFailed, QStringLiteral("The update feed is not valid: ") + feedError);
        co_return;
    }
    if (!update) {
        finish(Outcome::UpToDate, QString());
        co_return;
    }
    if (!m_prompter->askToDownload(*update, current)) {
        finish(Outcome::Declined, QString());
        co_return;
    }
    const QByteArray publicKey = QByteArray::fromBase64(
        platform::SettingsFile::instance().string("updatePublicKey").toLatin1());
    // A raw Ed25519 public key has 32 bytes, so a setting that decodes to another length counts as
    // no key. Testing the key and the signature here avoids a download that could never be
    // verified.
    if (publicKey.size() != 32 || update->edSignature.isEmpty()) {
        finish(Outcome::SignatureRejected,
               publicKey.size() != 32
                   ? QStringLiteral("Updates cannot be verified: no signing key is configured.")
                   : QStringLiteral("The update is not signed and was not downloaded."));
        co_return;
    }
    if (update->url.scheme() != QLatin1String("https")) {
        finish(Outcome::DownloadFailed,
               QStringLiteral("The update must be downloaded over https."));
        co_return;
    }
    // The update goes to a file beside its final place as it arrives and takes that place only
    // once its signature verifies.
    if (!QDir().mkpath(updatesDirectory())) {
        finish(Outcome::DownloadFailed,
               QStringLiteral("The update could not be saved: cannot create ") +
                   updatesDirectory());
        co_return;
    }
    // The file lies in the same folder as its final place, so that the move at the end is a plain
    // rename. Until auto-removal is switched off, each early return deletes it.
    QTemporaryFile partial(QDir(updatesDirectory()).filePath(QStringLiteral(".download-XXXXXX")));
    if (!partial.open()) {
        finish(Outcome::DownloadFailed,
               QStringLiteral("The update could not be saved: ") + partial.errorString());
        co_return;
    }
    // A negative length means the feed gave none. A stated 5000000 bytes becomes the limit itself,
    // while a stated 3 GiB is cut to 2 GiB and such an update is refused as too large.
    const qint64 maxBytes =
        update->length >= 0 ? std::min(update->length, kMaximumUpdateSize) : kMaximumUpdateSize;
    const Reply download(m_network->get(requestFor(update->url)));
    const Transfer transfer = co_await receiveInto(download.get(), &partial, maxBytes);
    if (!self)
        co_return;
    // The limit catches an update longer than stated; the comparison of sizes catches one that
    // ended short.
    if (transfer.tooLarge || download->error() != QNetworkReply::NoError ||
        (update->length >= 0 && partial.size() != update->length)) {
        finish(Outcome::DownloadFailed,
               QStringLiteral("The update could not be downloaded: ") +
                   (transfer.tooLarge ? QStringLiteral("larger than %1 bytes").arg(maxBytes)
                    : download->error() != QNetworkReply::NoError ? download->errorString()
                                                                  : QStringLiteral("wrong size")));
        co_return;
    }
    // Buffered bytes must reach the file before it is mapped for verification.
    if (transfer.writeFailed || !partial.flush()) {
        finish(Outcome::DownloadFailed,
               QStringLiteral("The update could not be saved: ") + partial.errorString());
        co_return;
    }
    if (!fileSignatureVerifies(partial, publicKey, update->edSignature)) {
        finish(Outcome::SignatureRejected,
               QStringLiteral("The downloaded update failed its signature check and was deleted."));
        co_return;
    }
    const QString path = QDir(updatesDirectory()).filePath(fileNameFor(update->url));
    // QFile's rename does not replace an existing file, so an earlier download of the same name
    // has to go first.
    QFile::remove(path);
    if (!partial.rename(path)) {
        finish(Outcome::DownloadFailed,
               QStringLiteral("The update could not be saved: ") + partial.errorString());
        co_return;
    }
    // The temporary file object follows the rename, so without this its destructor would delete
    // the verified update under its new name.
    partial.setAutoRemove(false);
    // Kept as data: nothing here runs it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_downloadedFile = path;
    finish(Outcome::Downloaded,
           QStringLiteral("Plimo X %1 was downloaded and verified:\n%2")
               .arg(update->shortVersion.isEmpty() ? update->version : update->shortVersion, path));
}

void AutoUpdaterPlugin::handleCalls() {
    QPointer<AutoUpdaterPlugin> self(this);
    // The handler can be called after the plug-in is destroyed, so it holds a QPointer and then
    // answers as if the method did not exist.
    serveChannel(m_registrar, kChannel, [self](engine::MethodCall call) -> QCoro::Task<QVariant> {
        if (!self)
            throw engine::MethodCallError::notImplemented(kChannel, call.method);
        const QVariantMap args = call.arguments.toMap();
        if (call.method == QLatin1String("setFeedURL")) {
            self->m_feedUrl = QUrl(args.value(QStringLiteral("feedURL")).toString());
            co_return QVariant();
        }
        if (call.method == QLatin1String("checkForUpdates")) {
            // The call is answered without waiting for the check; the result reaches the
            // application as an event or the user as a message. A request that does not say
            // otherwise counts as a background one.
            self->checkForUpdates(args.value(QStringLiteral("inBackground"), true).toBool());
            co_return QVariant();
        }
        if (call.method == QLatin1String("setScheduledCheckInterval")) {
            // A missing or non-numeric interval reads as 0 and stops the schedule, as a negative
            // one does. Starting again replaces the old interval, and the first check comes after
            // one full interval.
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
    // Not leaked: the constructor makes the engine its parent.
    new AutoUpdaterPlugin(registrar, createDialogPrompter());
}

} // namespace host
