/*
 * Runs the database updater against a download server living in the same process and checks, start
 * by start, which lines the worker printed and which files are left on disk. One call of
 * runStart() plays one application start, so a test that needs a later start calls it again. What
 * carries over between starts is the pair of files at dbPath() and downloadPath(), together with
 * the server's journal and faults; cleanup() resets all of these after each test. Three database
 * files with differing contents play successive versions, and version 1 also serves as the asset
 * shipped with the application.
 */
#include "app/api/httpclient.h"
#include "app/frame/appfiles.h"
#include "app/signedin/geoipupdater.h"

#include "vendor-sim/backend/downloadserver.h"

#include "tests/api/backendfixture.h"
#include "tests/fakes/awaittask.h"
#include "tests/fakes/filecontents.h"
#include "tests/fakes/filemode.h"
#include "tests/fakes/fulldisk.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTest>

using app::signedin::GeoIpUpdater;
using vendorsim::DownloadServer;
using vendorsim::Fault;

// Lets Fault be a column type in failuresChangeNoFile_data(), since QTest stores and fetches row
// values by meta type.
Q_DECLARE_METATYPE(vendorsim::Fault)

using fakes::readFile;
using fakes::writeFile;

namespace {

// Waits for a task without a result and rethrows its error.
void run(QCoro::Task<> task) {
    fakes::awaitDone(std::move(task));
}

// What a worker printed, collected across threads.
struct PrintedLines {
    QMutex mutex;
    QStringList lines;
    // Returns the lines so far and empties the list in one step under the lock, so a line added
    // meanwhile is neither lost nor returned twice.
    QStringList take() {
        const QMutexLocker locker(&mutex);
        return std::exchange(lines, {});
    }
};

// The worker's lines are compared whole and in order, so these texts must match its output to the
// letter. This pair judges the installed database against the online version; kCopyCurrent and
// kCopyStale judge the downloaded copy instead.
const QString kUpToDate = QStringLiteral("本地db和线上db版本：一致");
const QString kOutdated = QStringLiteral("本地db和线上db版本：不一致");
const QString kNoCopy = QStringLiteral("不存在上一次下载的db");
const QString kCopy = QStringLiteral("存在上一次下载的db");
const QString kCopyCurrent = QStringLiteral("上次下载的db和线上db版本：一致");
const QString kCopyStale = QStringLiteral("上次下载的db和线上db版本：不一致");
const QString kDownloading = QStringLiteral("开始下载最新db");
const QString kDownloaded = QStringLiteral("下载DB完成");
const QString kRenaming = QStringLiteral("_dbFilePathConnect改名——开始");
const QString kRenamed = QStringLiteral("_dbFilePathConnect改名——完成");

} // namespace

// The tests share one server and one data directory and compare absolute request counts, so each
// depends on cleanup() having run after the one before it.
class TestGeoIpUpdater : public QObject {
    Q_OBJECT

private:
    QByteArray database(int version) const { return readFile(m_databases.value(version)); }
    QString dbPath() const { return fakes::awaitTask(app::signedin::geoIpDbPath()); }
    QString downloadPath() const { return fakes::awaitTask(app::signedin::geoIpDownloadPath()); }

    // One start of the application: the asset copy, then the worker until it ends.
    QStringList runStart() {
        GeoIpUpdater::Options options;
        options.assetPath = m_databases.value(1);
        options.downloadUrl =
            m_server->url(QString::fromLatin1(DownloadServer::geoIpPath)).toString();
        options.shaVersionUrl =
            m_server->url(QString::fromLatin1(DownloadServer::geoIpChecksumPath)).toString();
        // The callback holds its own reference to the lines, so they stay valid for as long as a
        // copy of the callback exists, even after an early return below.
        auto printed = std::make_shared<PrintedLines>();
        options.print = [printed](const QString &line) {
            const QMutexLocker locker(&printed->mutex);
            printed->lines.append(line);
        };
        GeoIpUpdater updater(options);
        // The launch task is done before the worker is, which is why the database is checked first
        // and the end of the worker is waited for separately.
        run(updater.launchGeoIpWorker());
        // The database is in place before the worker runs.
        if (!QFile::exists(dbPath()))
            return {QStringLiteral("no database when the worker started")};
        // The download server answers on this thread's event loop, so the wait keeps it running.
        if (!QTest::qWaitFor([&] { return !updater.isWorkerRunning(); }, 20000))
            return {QStringLiteral("worker still running")};
        return printed->take();
    }

    std::unique_ptr<DownloadServer> m_server;
    QMap<int, QString> m_databases;

private Q_SLOTS:
    void initTestCase() {
        BackendFixture &fixture = BackendFixture::instance();
        vendorsim::HttpsEndpoint::Options options;
        options.certificatePath = fixture.dataPath(QStringLiteral("trusted/server.pem"));
        options.privateKeyPath = fixture.dataPath(QStringLiteral("trusted/server.key"));
        m_server = std::make_unique<DownloadServer>(options);
        QVERIFY2(m_server->listen(), qPrintable(m_server->errorString()));
        m_databases = {{1, QStringLiteral(GEOIP_DB_V1)},
                       {2, QStringLiteral(GEOIP_DB_V2)},
                       {3, QStringLiteral(GEOIP_DB_V3)}};
        // Each is below the 16 KiB a buffered write would hold back until commit, where a full
        // disk would fail it too late to keep a short file out.
        for (int version : {1, 2, 3})
            QVERIFY(!database(version).isEmpty() && database(version).size() < 16 * 1024);
        // A run on a small disk keeps the data directory there.
        if (!fakes::smallDiskRoot().isEmpty())
            qputenv("XDG_DATA_HOME", QFile::encodeName(fakes::smallDiskRoot()));
        // Equal contents would make an update look like no update: the tests move from version 1
        // to 2 and from 2 to 3 and tell the files apart by their bytes alone.
        QVERIFY(database(1) != database(2) && database(2) != database(3));
    }

    // QTest calls this after a failed test as well. Clearing the journal is what lets a test
    // expect exactly 0 or 1 requests without subtracting those of earlier tests.
    void cleanup() {
        QFile::remove(dbPath());
        QFile::remove(downloadPath());
        m_server->clearJournal();
        m_server->clearFaults();
    }

    // The version is the text before the first two blanks in a row. "ab  cd  e" gives "ab", while
    // "AB12" with a line end has no such pair and comes back whole, line end and upper case
    // included.
    void digestAndChecksumText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("version");
        QTest::newRow("sha256sum layout") << "ab12  GeoIP2-Country.mmdb\n"
                                          << "ab12";
        QTest::newRow("first two blanks") << "ab  cd  e"
                                          << "ab";
        QTest::newRow("digest alone, as it stands") << "AB12\n"
                                                    << "AB12\n";
    }

    void digestAndChecksumText() {
        QFETCH(QString, text);
        QFETCH(QString, version);
        QCOMPARE(app::signedin::onlineVersionOf(text), version);
    }

    // A missing file gives an empty result, not the digest of zero bytes. For "abc" the expected
    // text is its SHA-256 digest in lower-case hex.
    void fileDigest() {
        QVERIFY(!app::signedin::fileSha256Hex(dbPath()));
        writeFile(dbPath(), "abc");
        QCOMPARE(
            *app::signedin::fileSha256Hex(dbPath()),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    // Neither file exists at first, so the launch copies the version 1 asset. The worker then
    // finds it equal to the online version, and the count of 0 shows that no database was fetched
    // to learn that.
    void freshInstallGetsTheAssetCopy() {
        m_server->setGeoIpDatabase(database(1));
        QCOMPARE(runStart(), (QStringList{QStringLiteral("不存在_dbFilePathConnect，去copy"),
                                          QStringLiteral("copy结束"), kNoCopy, kUpToDate}));
        QCOMPARE(readFile(dbPath()), database(1));
        QCOMPARE(fakes::unixMode(dbPath()), 0600);
        QCOMPARE(m_server->requestCount(QString::fromLatin1(DownloadServer::geoIpPath)), 0);
        QVERIFY(!QFile::exists(downloadPath()));
    }

    // The first start installs nothing: version 2 waits at the download path while version 1 stays
    // in use. The second start finds the copy current and renames it over the installed file.
    void newDatabaseIsDownloadedThenSwappedInOnTheNextStart() {
        writeFile(dbPath(), database(1));
        m_server->setGeoIpDatabase(database(2));

        QCOMPARE(runStart(), (QStringList{kNoCopy, kOutdated, kDownloading, kDownloaded}));
        QCOMPARE(readFile(dbPath()), database(1));
        QCOMPARE(readFile(downloadPath()), database(2));
        QCOMPARE(fakes::unixMode(downloadPath()), 0600);

        // With a copy present the worker compares that copy with the online version, so no line
        // about the installed database is expected.
        QCOMPARE(runStart(), (QStringList{kCopy, kCopyCurrent, kRenaming, kRenamed}));
        QCOMPARE(readFile(dbPath()), database(2));
        QCOMPARE(fakes::unixMode(dbPath()), 0600);
        QVERIFY(!QFile::exists(downloadPath()));
        // Counted over both starts: the second used the file the first had fetched.
        QCOMPARE(m_server->requestCount(QString::fromLatin1(DownloadServer::geoIpPath)), 1);
    }

    // Installed is version 1, the copy is version 2 and online is version 3. The stale copy is
    // replaced by version 3 and not installed on the way, so the database in use is still version
    // 1 afterwards.
    void copyOutdatedAgainIsDownloadedAnew() {
        writeFile(dbPath(), database(1));
        writeFile(downloadPath(), database(2));
        m_server->setGeoIpDatabase(database(3));
        QCOMPARE(runStart(), (QStringList{kCopy, kCopyStale, kDownloading, kDownloaded}));
        QCOMPARE(readFile(dbPath()), database(1));
        QCOMPARE(readFile(downloadPath()), database(3));
    }

    void failuresChangeNoFile_data() {
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("printed");
        const QString checksum = QString::fromLatin1(DownloadServer::geoIpChecksumPath);
        const QString download = QString::fromLatin1(DownloadServer::geoIpPath);
        // The lines printed before a download fails; kDownloaded is absent because the transfer
        // did not complete. A checksum failure comes before the first line, hence the empty lists
        // in those rows.
        const QStringList downloading{kNoCopy, kOutdated, kDownloading};
        // Read from a client made by the application's own factory, so the row stays one byte over
        // the limit if that limit changes.
        const qint64 bound = app::httpClientFactory().createDownloadClient().maxReplyBytes();
        QTest::newRow("checksum unavailable")
            << checksum << Fault::htmlErrorPage(503) << QStringList();
        QTest::newRow("checksum text over its bound")
            << checksum << Fault::streamedBody(app::signedin::kGeoIpChecksumMaxBytes + 1, false)
            << QStringList();
        QTest::newRow("download fails") << download << Fault::htmlErrorPage(503) << downloading;
        QTest::newRow("database announced over its bound")
            << download << Fault::streamedBody(bound + 1) << downloading;
    }

    // Version 1 is installed and version 2 is online, so the worker has a reason to download. A
    // failure at either request must leave version 1 in place and nothing at the download path.
    void failuresChangeNoFile() {
        QFETCH(QString, faultPath);
        QFETCH(Fault, fault);
        QFETCH(QStringList, printed);
        writeFile(dbPath(), database(1));
        m_server->setGeoIpDatabase(database(2));
        m_server->setFault(faultPath, fault);
        QCOMPARE(runStart(), printed);
        QCOMPARE(readFile(dbPath()), database(1));
        QVERIFY(!QFile::exists(downloadPath()));
    }

    // The application object goes while the database is being downloaded: the worker has ended
    // before it, and no partial copy stays.
    void theWorkerEndsBeforeTheApplicationObject() {
        writeFile(dbPath(), database(1));
        m_server->setGeoIpDatabase(database(2));
        Fault stall;
        // Some of the body arrives before the stall, so there are bytes from which a partial copy
        // could have been made.
        stall.stallAfterBodyBytes = 1024;
        m_server->setFault(QString::fromLatin1(DownloadServer::geoIpPath), stall);

        // The probe is a process of its own because its application object has to go while this
        // one keeps serving the download.
        QProcess probe;
        // Standard output is compared exactly below, so whatever goes to standard error must not
        // be mixed into it.
        probe.setProcessChannelMode(QProcess::SeparateChannels);
        probe.setReadChannel(QProcess::StandardOutput);
        probe.start(
            QStringLiteral(GEOIP_EXIT_PROBE),
            {m_databases.value(1),
             m_server->url(QString::fromLatin1(DownloadServer::geoIpPath)).toString(),
             m_server->url(QString::fromLatin1(DownloadServer::geoIpChecksumPath)).toString()});
        QVERIFY(probe.waitForStarted(5000));
        // The download server answers on this thread's event loop, so the wait keeps it running.
        const bool ended =
            QTest::qWaitFor([&] { return probe.state() == QProcess::NotRunning; }, 30000);
        // QVERIFY leaves the test at once when it fails, so a probe that hangs is killed before
        // the check.
        if (!ended)
            probe.kill();
        QVERIFY(ended);
        // Shows that the probe got as far as the download; without this request a normal exit
        // would say nothing about ending in the middle of one.
        QCOMPARE(m_server->requestCount(QString::fromLatin1(DownloadServer::geoIpPath)), 1);
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("worker ended"));
        QCOMPARE(readFile(dbPath()), database(1));
        // The pattern and the hidden-file flag also catch a partial file under a longer or
        // temporary name with the same beginning, not just the final name.
        QCOMPARE(QDir(QFileInfo(dbPath()).path())
                     .entryList({QStringLiteral("GeoIP2-Country*")}, QDir::Files | QDir::Hidden),
                 QStringList{QString::fromLatin1(app::signedin::kGeoIpDbFileName)});
    }

    void anAssetCopyOnAFullDiskLeavesNoShortDatabase() {
        FAKES_RUN_ON_A_SMALL_DISK();
        const QString folder = QFileInfo(dbPath()).path();
        fakes::fillDisk(fakes::smallDiskRoot());
        GeoIpUpdater::Options options;
        options.assetPath = m_databases.value(1);
        options.print = [](const QString &) {};
        // Calls the copy step directly, without a worker, so that the failure arrives here as an
        // exception. The folder must then hold nothing but the filler.
        QVERIFY_THROWS_EXCEPTION(app::FileError,
                                 GeoIpUpdater(options).copyAssetGeoIpIfMissing(dbPath()));
        QCOMPARE(fakes::namesBesideFiller(folder), QStringList());
    }

    void aDownloadOnAFullDiskLeavesNoShortCopy() {
        FAKES_RUN_ON_A_SMALL_DISK();
        // Written while there is still room; after fillDisk() the first write that can fail is
        // that of the downloaded copy.
        writeFile(dbPath(), database(1));
        const QString folder = QFileInfo(dbPath()).path();
        fakes::fillDisk(fakes::smallDiskRoot());
        m_server->setGeoIpDatabase(database(2));
        QCOMPARE(runStart(), (QStringList{kNoCopy, kOutdated, kDownloading}));
        QCOMPARE(readFile(dbPath()), database(1));
        QCOMPARE(fakes::namesBesideFiller(folder),
                 QStringList{QString::fromLatin1(app::signedin::kGeoIpDbFileName)});
    }
};

// The application object is declared before the test object and so destroyed after it, which keeps
// it alive for as long as the server that the test owns.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestGeoIpUpdater test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_geoipupdater.moc"
