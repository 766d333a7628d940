/*
 * Refreshes a database file over successive starts: one run downloads a newer copy next to the
 * file in use, and a later run that finds this copy still matching the published checksum renames
 * it into place. The updater prepares the paths and URLs on its own thread and hands them as plain
 * texts to a worker coroutine on a second thread, which quits that thread's event loop when it is
 * done. The two sides share a stop object holding a flag and the current transfer. Ending a worker
 * means setting the flag, queueing an abort to the worker's thread and then waiting for the
 * thread.
 */
#include "app/signedin/geoipupdater.h"

#include "app/api/httpclient.h"
#include "app/api/replysizeguard.h"
#include "app/api/requestpipeline.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/appsettings.h"
#include "app/signedin/reportshooks.h"

#include "engine/engine.h"
#include "platform/storedfile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QThread>

#include <qcoro/qcoronetworkreply.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace app::signedin {

namespace {

// The flush makes each line appear at once even when the output goes to a pipe or a file, where
// the C library holds text back in its buffer.
void printToStandardOutput(const QString &text) {
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
}

// A key the message lacks gives an empty string, not an error, so the key texts here and in
// launchGeoIpWorker must stay the same.
QString messageText(const QVariantMap &message, const char *key) {
    return message.value(QLatin1String(key)).toString();
}

// How long the end of the application waits for a worker that was asked to end before it stops
// the worker's event loop under it: a checksum fetch is not abandoned, and ends within its own
// client's time-outs.
constexpr int kWorkerEndWaitMs = 5000;

// Updaters whose worker may still run, so that the application object's end can end them first.
// Never destroyed: the process's updater goes only after everything else.
QList<GeoIpUpdater *> &updatersWithWorkers() {
    static auto *const updaters = new QList<GeoIpUpdater *>;
    return *updaters;
}

// True while the routine below is registered, so that several updaters share one registration. Qt
// drops a post routine once it has run; the routine therefore clears the flag, and a launch under
// a later application object registers it again.
bool endOfApplicationHooked = false;

void endWorkersBeforeTheApplication() {
    endOfApplicationHooked = false;
    const QList<GeoIpUpdater *> updaters = updatersWithWorkers();
    for (GeoIpUpdater *updater : updaters)
        updater->endWorker();
}

// The parameters are taken by value because the coroutine's frame outlives the call that starts
// it. A failure in any step surfaces here as a warning.
QCoro::Task<> runWorker(QVariantMap message, GeoIpPrinter print,
                        std::shared_ptr<GeoIpWorkerStop> stop) {
    try {
        GeoIpWorker worker(message, std::move(print), std::move(stop));
        co_await worker.runGeoIpCheck();
    } catch (const std::exception &error) {
        qWarning("GeoIP update: %s", error.what());
    }
    // Reached after success and after a caught failure alike; without it the thread's event loop
    // would go on with nothing to do and the thread would not end by itself.
    QThread::currentThread()->quit();
}

} // namespace

QCoro::Task<QString> geoIpDbPath() {
    const QString directory = co_await getDataDirectory();
    co_return directory + pathSeparator() + QLatin1String(kGeoIpDbFileName);
}

QCoro::Task<QString> geoIpDownloadPath() {
    const QString directory = co_await getDataDirectory();
    co_return directory + pathSeparator() + QLatin1String(kGeoIpDownloadFileName);
}

std::optional<QString> fileSha256Hex(const QString &path) {
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(
            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the device piece by piece up to its end, so the database is not held in memory whole.
    // A read that fails midway must throw, since the digest of a part would look like an ordinary
    // mismatch.
    if (!hash.addData(&file))
        throw FileError(QStringLiteral("cannot read %1").arg(path).toStdString());
    return QString::fromLatin1(hash.result().toHex());
}

// For example "ab12  GeoIP2-Country.mmdb" gives "ab12", and "ab12" alone comes back unchanged. A
// text that begins with two blanks gives an empty version, which equals no digest.
QString onlineVersionOf(const QString &checksumText) {
    const qsizetype blanks = checksumText.indexOf(QStringLiteral("  "));
    return blanks < 0 ? checksumText : checksumText.left(blanks);
}

GeoIpWorker::GeoIpWorker(const QVariantMap &message, GeoIpPrinter print,
                         std::shared_ptr<GeoIpWorkerStop> stop)
    : m_dbFilePathConnect(messageText(message, "dbFilePathConnect")),
      m_dbFilePathDownload(messageText(message, "dbFilePathDownload")),
      m_downloadUrl(messageText(message, "downloadUrl")),
      m_shaVersionUrl(messageText(message, "shaVersionUrl")), m_print(std::move(print)),
      m_stop(std::move(stop)) {}

// The exception unwinds through the awaiting coroutines to runWorker, which ends the thread. The
// flag is looked at only between steps, after the checksum and around the transfer; a worker built
// without a stop object cannot be asked.
void GeoIpWorker::endWhenAsked() const {
    if (m_stop && m_stop->requested)
        throw std::runtime_error("the worker was asked to end");
}

void GeoIpWorker::print(const QString &text) const {
    if (m_print)
        m_print(text);
    else
        printToStandardOutput(text);
}

// The presence of a downloaded copy picks the branch: with one, only the copy is hashed, not the
// database in use. After a successful swap the copy is gone, so the next start compares the
// database itself.
QCoro::Task<> GeoIpWorker::runGeoIpCheck() {
    const QString onlineVersion = co_await fetchGeoIpOnlineVersion();
    endWhenAsked();
    if (QFileInfo::exists(m_dbFilePathDownload)) {
        print(QStringLiteral("存在上一次下载的db"));
        co_await swapDownloadedGeoIp(onlineVersion);
    } else {
        print(QStringLiteral("不存在上一次下载的db"));
        co_await compareCurrentGeoIp(onlineVersion);
    }
}

QCoro::Task<QString> GeoIpWorker::fetchGeoIpOnlineVersion() {
    HttpClient client = httpClientFactory().createBackendClient();
    client.setMaxReplyBytes(kGeoIpChecksumMaxBytes);
    // Throws for anything but a 2xx reply, which ends the worker with no file changed.
    const QUrl url(m_shaVersionUrl);
    const HttpReply reply =
        co_await client.send(QByteArrayLiteral("GET"), url, RequestBody(), HeaderMap());
    // A JSON string is used without its quotes, any other value is written back as JSON text, and
    // null leaves the body empty, which matches no digest and so leads to a download.
    QString body;
    if (reply.data.is_string())
        body = QString::fromStdString(reply.data.get<std::string>());
    else if (!reply.data.is_null())
        body = QString::fromStdString(reply.data.dump());
    co_return onlineVersionOf(body);
}

QCoro::Task<> GeoIpWorker::compareCurrentGeoIp(QString onlineVersion) {
    // A missing file gives an empty optional, which differs from every text, so a missing database
    // is downloaded just like an outdated one.
    if (fileSha256Hex(m_dbFilePathConnect) != onlineVersion) {
        print(QStringLiteral("本地db和线上db版本：不一致"));
        co_await downloadGeoIp();
    } else {
        print(QStringLiteral("本地db和线上db版本：一致"));
    }
}

QCoro::Task<> GeoIpWorker::swapDownloadedGeoIp(QString onlineVersion) {
    // The online version may have moved on since the copy was fetched. The new download takes the
    // copy's place but is not swapped in during this run; the next start checks it first.
    if (fileSha256Hex(m_dbFilePathDownload) != onlineVersion) {
        print(QStringLiteral("上次下载的db和线上db版本：不一致"));
        co_await downloadGeoIp();
        co_return;
    }
    print(QStringLiteral("上次下载的db和线上db版本：一致"));
    // One rename replaces the database in use, so that it is never missing, not even for a
    // moment; a failed rename leaves both files for the next start.
    print(QStringLiteral("_dbFilePathConnect改名——开始"));
    // With an error code the rename reports failure instead of throwing, so the FileError below
    // can name both paths. The UTF-16 texts let the path type convert folder names outside ASCII
    // to the system's own form.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(m_dbFilePathDownload.toStdU16String()),
                            std::filesystem::path(m_dbFilePathConnect.toStdU16String()), error);
    if (error)
        throw FileError(QStringLiteral("cannot rename %1 to %2: %3")
                            .arg(m_dbFilePathDownload, m_dbFilePathConnect,
                                 QString::fromStdString(error.message()))
                            .toStdString());
    print(QStringLiteral("_dbFilePathConnect改名——完成"));
}

QCoro::Task<> GeoIpWorker::downloadGeoIp() {
    print(QStringLiteral("开始下载最新db"));
    // This client sends nothing here: it supplies the time-outs, default headers and size bound,
    // while the network manager below does the transfer so that the body can be written as it
    // arrives.
    const HttpClient client = httpClientFactory().createDownloadClient();

    QNetworkRequest request{QUrl(m_downloadUrl)};
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Replaces the default list rather than adding to it, so the server's certificate must lead to
    // one of the factory's authorities.
    ssl.setCaCertificates(httpClientFactory().trustedAuthorities());
    request.setSslConfiguration(ssl);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Qt applies this limit to a stretch without any progress, not to the whole download, so a
    // slow but moving transfer is not cut off. Qt has one value for both phases, hence the larger:
    // 10000 and 30000 would give 30000.
    request.setTransferTimeout(
        int(std::max(client.timeouts().connect, client.timeouts().receive).count()));
    const HeaderMap &headers = client.defaultHeaders();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());

    // The earlier copy is replaced only by a complete download that the disk took whole.
    platform::AtomicFileWriter file(m_dbFilePathDownload);
    if (!file.open())
        throw FileError(file.errorString().toStdString());

    // The reply finishes inside its own signal, where this frame resumes; the manager and its
    // reply go only after that signal has returned.
    auto *manager = new QNetworkAccessManager;
    // The reply is the manager's child, so this one deferred deletion covers both, on a normal
    // return and on every throw below.
    const std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager *)> managerGuard(
        manager, [](QNetworkAccessManager *m) { m->deleteLater(); });
    QNetworkReply *reply = manager->get(request);
    // The database goes to the file piece by piece as it arrives, and the transfer ends as soon as
    // it is announced or grows larger than the bound.
    bool writeFailed = false;
    ReplySizeGuard sizeGuard(reply, client.maxReplyBytes(), [&](const QByteArray &piece) {
        // Once a write fails, later pieces are dropped, so the file never gets a gap in its
        // middle. The failure is reported after the transfer, before any commit.
        if (!writeFailed && !file.write(piece))
            writeFailed = true;
    });
    // The updater abandons the transfer on this thread when it asks the worker to end.
    if (m_stop) {
        // The pointer is set before the flag is read. An abort that ran earlier on this thread
        // found no transfer, but its flag was already set and is seen here; one that runs later
        // finds the pointer.
        m_stop->transfer = reply;
        if (m_stop->requested)
            reply->abort();
    }
    // An abort can finish the reply at once; awaiting it then would wait for a signal that has
    // already gone.
    if (!reply->isFinished())
        co_await reply;
    if (m_stop)
        m_stop->transfer = nullptr;
    sizeGuard.takeRest();
    // Judged before the other outcomes, because an aborted reply also carries an error and would
    // otherwise be reported as a failed download.
    if (m_stop && m_stop->requested) {
        file.cancel();
        endWhenAsked();
    }

    // Without any response the attribute is missing and reads as 0, which the range check below
    // turns down.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Comes before the general error check, since cutting off an oversized transfer leaves an
    // error on the reply too and the message would lose the real cause.
    if (sizeGuard.tooLarge()) {
        file.cancel();
        throw std::runtime_error(QStringLiteral("the database download is larger than %1 bytes")
                                     .arg(sizeGuard.maxBytes())
                                     .toStdString());
    }
    // The status is checked as well as the error, because Qt reports a reply such as 304 without
    // an error although it carries no database.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        file.cancel();
        throw std::runtime_error(QStringLiteral("the database download failed: %1 (status %2)")
                                     .arg(maskedLogText(reply->errorString()))
                                     .arg(status)
                                     .toStdString());
    }
    // After a failed write the commit is not even tried, so an incomplete file does not replace
    // the earlier copy.
    if (writeFailed || !file.commit())
        throw FileError(file.errorString().toStdString());
    print(QStringLiteral("下载DB完成"));
}

// The task is not awaited: the call returns at the coroutine's first suspension, and the thread's
// event loop resumes the rest.
void geoIpWorkerEntry(const QVariantMap &message, const GeoIpPrinter &print,
                      std::shared_ptr<GeoIpWorkerStop> stop) {
    runWorker(message, print, std::move(stop));
}

GeoIpUpdater::GeoIpUpdater() : GeoIpUpdater(Options{}) {}

GeoIpUpdater::GeoIpUpdater(Options options) : m_options(std::move(options)) {}

// The worker must be ended first: the context object belongs to its thread and may be deleted from
// here only once that thread has stopped. Leaving the list keeps the end of the application from
// calling an updater that is gone.
GeoIpUpdater::~GeoIpUpdater() {
    endWorker();
    updatersWithWorkers().removeAll(this);
    delete m_workerContext;
}

GeoIpUpdater &GeoIpUpdater::instance() {
    static GeoIpUpdater updater;
    return updater;
}

// An explicit option wins, then the current engine's folder, then the folder beside the
// executable: for a program in /opt/app that is
// /opt/app/data/engine_assets/assets/GeoIP2-Country.mmdb.
QString GeoIpUpdater::assetPath() const {
    if (!m_options.assetPath.isEmpty())
        return m_options.assetPath;
    const engine::Engine *engine = engine::Engine::current();
    const QString assets =
        engine ? engine->assetsDirectory()
               : QCoreApplication::applicationDirPath() + QStringLiteral("/data/engine_assets");
    return QDir(assets).filePath(QLatin1String(kGeoIpAssetPath));
}

void GeoIpUpdater::print(const QString &text) const {
    if (m_options.print)
        m_options.print(text);
    else
        printToStandardOutput(text);
}

// Only existence counts: a file that is there stays whatever its version, and replacing it is left
// to the worker. This runs before the worker starts, so the two never write at the same time.
void GeoIpUpdater::copyAssetGeoIpIfMissing(const QString &dbFilePathConnect) const {
    if (QFileInfo::exists(dbFilePathConnect))
        return;
    print(QStringLiteral("不存在_dbFilePathConnect，去copy"));
    QFile asset(assetPath());
    if (!asset.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("cannot read the bundled database %1: %2")
                            .arg(asset.fileName(), asset.errorString())
                            .toStdString());
    // Written whole or not at all: a short copy would pass for the database until the next check.
    writeFileBytes(asset.readAll(), dbFilePathConnect);
    print(QStringLiteral("copy结束"));
}

QCoro::Task<> GeoIpUpdater::launchGeoIpWorker() {
    if (m_launched)
        co_return;
    // Set before the first await, where a second call could otherwise slip in and start another
    // worker. It stays set when a later step throws, so this updater does not try again.
    m_launched = true;
    const QString dbFilePathConnect = co_await geoIpDbPath();
    copyAssetGeoIpIfMissing(dbFilePathConnect);
    const QString dbFilePathDownload = co_await geoIpDownloadPath();

    const AppSettings &settings = AppSettings::instance();
    QVariantMap message;
    message.insert(QStringLiteral("dbFilePathConnect"), dbFilePathConnect);
    message.insert(QStringLiteral("dbFilePathDownload"), dbFilePathDownload);
    message.insert(QStringLiteral("downloadUrl"), m_options.downloadUrl.isEmpty()
                                                      ? settings.text("geoIpDownloadUrl")
                                                      : m_options.downloadUrl);
    message.insert(QStringLiteral("shaVersionUrl"), m_options.shaVersionUrl.isEmpty()
                                                        ? settings.text("geoIpChecksumUrl")
                                                        : m_options.shaVersionUrl);

    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("GeoIP worker"));
    // The context object lives on the worker thread, so the entry runs there; it stays until the
    // updater goes, so that a request to end always finds it.
    m_workerContext = new QObject;
    m_workerContext->moveToThread(m_thread);
    // Shared with the worker and with the queued abort, so it lasts until the last of them lets
    // go.
    m_stop = std::make_shared<GeoIpWorkerStop>();
    const GeoIpPrinter printer = m_options.print;
    connect(m_thread, &QThread::started, m_workerContext,
            [message, printer, stop = m_stop] { geoIpWorkerEntry(message, printer, stop); });
    // The updater lives on another thread than the one that emits this, so the signal arrives
    // through the updater's event loop, not while endWorker is blocking it.
    connect(m_thread, &QThread::finished, this, &GeoIpUpdater::workerFinished);
    updatersWithWorkers().append(this);
    if (!endOfApplicationHooked) {
        // Run first thing when the application object is destroyed, however the program ends.
        qAddPostRoutine(endWorkersBeforeTheApplication);
        endOfApplicationHooked = true;
    }
    m_thread->start();
}

bool GeoIpUpdater::isWorkerRunning() const {
    return m_thread && m_thread->isRunning();
}

// True at once when no worker was ever started. A time of 0 only looks, and -1 waits without
// limit.
bool GeoIpUpdater::waitForWorker(int timeoutMs) {
    return !m_thread || m_thread->wait(QDeadlineTimer(timeoutMs));
}

void GeoIpUpdater::endWorker() {
    if (!m_thread || m_thread->isFinished())
        return;
    // Set before the abort is queued, so a worker that is between steps, or just about to start
    // its transfer, still notices the request.
    m_stop->requested = true;
    // A network reply may be touched only on its own thread, so the abort is queued there and runs
    // when the worker's event loop gets to it.
    QMetaObject::invokeMethod(
        m_workerContext,
        [stop = m_stop] {
            if (stop->transfer)
                stop->transfer->abort();
        },
        Qt::QueuedConnection);
    // Normally the worker ends by itself within this time. Otherwise the loop is stopped under it,
    // and the second wait has no limit, because the thread must not outlive the updater that owns
    // it.
    if (!m_thread->wait(QDeadlineTimer(kWorkerEndWaitMs))) {
        m_thread->quit();
        m_thread->wait();
    }
}

namespace {

// Nobody awaits this task, so a failure has to be caught here; it is logged and the application
// goes on with the database it has.
QCoro::Task<> launchProcessWorker() {
    try {
        co_await GeoIpUpdater::instance().launchGeoIpWorker();
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("GeoIP update not started: ") +
                      QString::fromUtf8(error.what()));
    }
}

} // namespace

void startGeoIpUpdater() {
    // The hook may be unset, in which case only the GeoIP worker is started.
    if (const auto &start = reportHooks().startNetworkChangeWatcher)
        start();
    launchProcessWorker();
}

} // namespace app::signedin
