#pragma once

// The refresh of the GeoIP country database in the data directory. A worker thread compares the
// database in use with the SHA-256 checksum published beside the database on the download server
// and downloads a new copy when they differ; a later start checks that copy against the checksum
// again and only then puts it in place, with one atomic rename, so no reader ever finds the
// database missing.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;
class QThread;

namespace app::signedin {

inline constexpr char kGeoIpDbFileName[] = "GeoIP2-Country.mmdb";
inline constexpr char kGeoIpDownloadFileName[] = "GeoIP2-Country_download.mmdb";
// The copy the application's assets carry, relative to the engine's assets folder.
inline constexpr char kGeoIpAssetPath[] = "assets/GeoIP2-Country.mmdb";
// The checksum text is one digest and a file name; anything longer is not one.
inline constexpr qint64 kGeoIpChecksumMaxBytes = 64 * 1024;

// Where the updater's texts go: the process's standard output unless a test listens. The worker
// calls it on its own thread.
using GeoIpPrinter = std::function<void(const QString &)>;

// <data directory>/GeoIP2-Country.mmdb and <data directory>/GeoIP2-Country_download.mmdb.
QCoro::Task<QString> geoIpDbPath();
QCoro::Task<QString> geoIpDownloadPath();

// The lowercase hexadecimal SHA-256 of the file's bytes; none when the file does not exist.
// Throws FileError when it exists but cannot be read.
[[nodiscard]] std::optional<QString> fileSha256Hex(const QString &path);

// The version in a checksum text: what stands before the first two blanks, or all of it.
[[nodiscard]] QString onlineVersionOf(const QString &checksumText);

// How the updater asks its worker to end early. The request may come from any thread; the
// transfer is touched on the worker's thread only.
struct GeoIpWorkerStop {
    std::atomic<bool> requested{false};
    // The database download under way, if any.
    QNetworkReply *transfer = nullptr;
};

// The work of one worker run, on the worker's thread. The message holds the texts
// dbFilePathConnect, dbFilePathDownload, downloadUrl and shaVersionUrl.
class GeoIpWorker {
public:
    GeoIpWorker(const QVariantMap &message, GeoIpPrinter print,
                std::shared_ptr<GeoIpWorkerStop> stop = nullptr);

    // Fetches the online version, then swaps in a downloaded copy or compares the database in
    // use. Throws when the checksum cannot be fetched or a step fails.
    QCoro::Task<> runGeoIpCheck();
    QCoro::Task<QString> fetchGeoIpOnlineVersion();
    QCoro::Task<> compareCurrentGeoIp(QString onlineVersion);
    QCoro::Task<> swapDownloadedGeoIp(QString onlineVersion);
    QCoro::Task<> downloadGeoIp();

private:
    void print(const QString &text) const;
    // Throws when the updater asked the worker to end.
    void endWhenAsked() const;

    QString m_dbFilePathConnect;
    QString m_dbFilePathDownload;
    QString m_downloadUrl;
    QString m_shaVersionUrl;
    GeoIpPrinter m_print;
    std::shared_ptr<GeoIpWorkerStop> m_stop;
};

// The worker thread's entry: reads the message and runs the check on the thread's event loop,
// which ends with the check. Nothing comes back but the thread's end.
void geoIpWorkerEntry(const QVariantMap &message, const GeoIpPrinter &print,
                      std::shared_ptr<GeoIpWorkerStop> stop = nullptr);

// The process's updater: puts the asset copy in place when the data directory has none, then
// starts the worker, at most once per updater. A worker still running when the application
// object goes is ended first: its download is abandoned, the partial copy removed, and its thread
// waited for.
class GeoIpUpdater : public QObject {
    Q_OBJECT

public:
    struct Options {
        // The bundled database; empty for the engine's assets folder.
        QString assetPath;
        // Empty for the settings geoIpDownloadUrl and geoIpChecksumUrl.
        QString downloadUrl;
        QString shaVersionUrl;
        // Empty for the standard output.
        GeoIpPrinter print;
    };

    GeoIpUpdater();
    explicit GeoIpUpdater(Options options);
    ~GeoIpUpdater() override;

    static GeoIpUpdater &instance();

    // Once per updater: the asset copy when needed, then the worker. Throws when the asset copy
    // cannot be made.
    QCoro::Task<> launchGeoIpWorker();
    void copyAssetGeoIpIfMissing(const QString &dbFilePathConnect) const;

    [[nodiscard]] bool isWorkerRunning() const;
    // Waits for a running worker to end; false when it did not within the time.
    bool waitForWorker(int timeoutMs);
    // Ends a running worker and waits for its thread.
    void endWorker();

Q_SIGNALS:
    void workerFinished();

private:
    [[nodiscard]] QString assetPath() const;
    void print(const QString &text) const;

    Options m_options;
    QThread *m_thread = nullptr;
    // Lives on the worker's thread until it ends.
    QObject *m_workerContext = nullptr;
    std::shared_ptr<GeoIpWorkerStop> m_stop;
    bool m_launched = false;
};

// Starts the network-change watcher and, without waiting, the process's GeoIP worker. Called
// from the main page's ready hook.
void startGeoIpUpdater();

} // namespace app::signedin
