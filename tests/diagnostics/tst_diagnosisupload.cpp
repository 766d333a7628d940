#include "tests/api/backendfixture.h"

#include "app/api/connectivity.h"
#include "app/api/httpclient.h"
#include "app/diagnostics/networkdiagnosis.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace std::chrono_literals;

namespace {

// A TLS peer on 127.0.0.1, with the certificate the app trusts, that reads what is sent to it at
// a steady pace (the pace of a slow uplink), with little room in its buffers so that the sender
// feels it. When it answers, it sends "200" once it has read a request whole; else it never
// answers.
class PacedPeer : public QTcpServer {
public:
    explicit PacedPeer(const vendorsim::TestAuthority &authority) {
        QFile certificate(authority.serverCertificatePath);
        QFile key(authority.serverKeyPath);
        if (certificate.open(QIODevice::ReadOnly))
            m_certificate = QSslCertificate(certificate.readAll());
        if (key.open(QIODevice::ReadOnly))
            m_key = QSslKey(key.readAll(), QSsl::Ec);
        // What the pace allows is counted from the clock, so a late tick on a busy machine
        // catches up instead of slowing the pace.
        m_pace.setInterval(20ms);
        QObject::connect(&m_pace, &QTimer::timeout, this, [this] {
            for (Peer &peer : m_peers) {
                const qint64 due = peer.since.elapsed() * m_bytesPerSecond / 1000;
                if (due <= peer.paced)
                    continue;
                const QByteArray piece = peer.socket->read(due - peer.paced);
                peer.paced += piece.size();
                // A sender that let the peer wait earns it no burst later: at most 100 ms of
                // reading is made up.
                peer.paced = std::max(peer.paced, due - m_bytesPerSecond / 10);
                m_taken += piece.size();
                if (m_answers)
                    take(peer, piece);
            }
        });
        m_pace.start();
    }
    // The pace of the connections from now on, and whether they are answered; the connections
    // before are closed.
    void setPace(qint64 bytesPerSecond, bool answers) {
        for (const Peer &peer : std::as_const(m_peers))
            peer.socket->deleteLater();
        m_peers.clear();
        m_answered.clear();
        m_taken = 0;
        m_bytesPerSecond = bytesPerSecond;
        m_answers = answers;
    }
    [[nodiscard]] qint64 taken() const { return m_taken; }
    // The bodies of the requests read whole and answered, in order.
    [[nodiscard]] const QList<QByteArray> &answeredBodies() const { return m_answered; }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
        socket->setReadBufferSize(64 * 1024);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        Peer peer;
        peer.socket = socket;
        peer.since.start();
        m_peers.append(std::move(peer));
        socket->startServerEncryption();
    }

private:
    struct Peer {
        QSslSocket *socket = nullptr;
        QElapsedTimer since;
        // What the pace has counted as read so far.
        qint64 paced = 0;
        QByteArray request;
        bool answered = false;
    };

    void take(Peer &peer, const QByteArray &piece) {
        if (peer.answered)
            return;
        peer.request += piece;
        const qsizetype headEnd = peer.request.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qint64 length = 0;
        for (const QByteArray &line : peer.request.left(headEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (peer.request.size() - headEnd - 4 < length)
            return;
        peer.answered = true;
        m_answered.append(peer.request.mid(headEnd + 4, length));
        const QByteArray body(R"({"code":"0","msg":"success","success":true,"data":null})");
        peer.socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                           "Content-Length: " +
                           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                           body);
        peer.request.clear();
    }

    qint64 m_bytesPerSecond = 0;
    bool m_answers = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QTimer m_pace;
    QList<Peer> m_peers;
    qint64 m_taken = 0;
    QList<QByteArray> m_answered;
};

QCoro::Task<QStringList> ethernet() {
    co_return QStringList{QStringLiteral("ethernet")};
}

QCoro::Task<> noPause(std::chrono::milliseconds) {
    co_return;
}

QCoro::Task<QList<platform::ConnectivityKind>> ethernetKinds() {
    co_return QList<platform::ConnectivityKind>{platform::ConnectivityKind::ethernet};
}

// `bytes` of the app log as a release build writes it: each line the Base64 of its cipher text,
// which deflate packs to some three quarters of its size.
void writeEncryptedLog(const QString &path, qint64 bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QRandomGenerator generator(39);
    QByteArray cipher(96, Qt::Uninitialized);
    for (qint64 written = 0; written < bytes;) {
        generator.fillRange(reinterpret_cast<quint32 *>(cipher.data()), cipher.size() / 4);
        QByteArray line = cipher.toBase64() + '\n';
        line.truncate(qsizetype(std::min<qint64>(line.size(), bytes - written)));
        QCOMPARE(file.write(line), line.size());
        written += line.size();
    }
}

} // namespace

// The upload of the packed logs against a backend that is nothing but a peer reading slowly.
class TestDiagnosisUpload : public QObject {
    Q_OBJECT

    PacedPeer m_peer;

public:
    explicit TestDiagnosisUpload(const vendorsim::TestAuthority &authority) : m_peer(authority) {}

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_peer.listen(QHostAddress::LocalHost));
        app::AppContext &context = app::AppContext::instance();
        context.setEnvironment(app::EnvironmentType::product);
        app::AppConfig config = app::AppConfig::fromSettings();
        config.apiBaseUrl = QStringLiteral("https://127.0.0.1:%1").arg(m_peer.serverPort());
        context.setConfig(config);
        app::setConnectionKindsQuery(ethernet);
    }

    void theBoundGrowsWithTheArchiveUpToTheLongest_data() {
        QTest::addColumn<qint64>("archiveBytes");
        QTest::addColumn<qint64>("boundSeconds");
        QTest::newRow("no entries") << qint64(22) << qint64(300);
        QTest::newRow("a full app log, encrypted") << qint64(6'300'000) << qint64(300 + 384);
        QTest::newRow("two full log tails") << (qint64(16) << 20) << qint64(300 + 1024);
        QTest::newRow("larger than any archive") << (qint64(1) << 30) << qint64(30 * 60);
    }
    void theBoundGrowsWithTheArchiveUpToTheLongest() {
        QFETCH(qint64, archiveBytes);
        QFETCH(qint64, boundSeconds);
        const auto bound = app::diagnostics::diagnosisUploadBound(
            app::diagnostics::diagnosisUploadBaseBound, archiveBytes);
        QCOMPARE(std::chrono::duration_cast<std::chrono::seconds>(bound).count(), boundSeconds);
    }

    // An upload to a peer that reads a trickle ends at the bound of its whole transfer, well
    // before any time-out of its phases would have ended it.
    void anUploadToAPeerThatReadsATrickleEndsAtItsBound() {
        m_peer.setPace(640 * 1024, false);
        QByteArray archive(24 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < archive.size(); ++i)
            archive[i] = char((quint64(i) * 2654435761u) >> 13);
        QElapsedTimer clock;
        clock.start();
        std::optional<bool> accepted;
        qint64 endedAfter = 0;
        auto upload = [](QByteArray bytes, std::optional<bool> *out, qint64 *after,
                         QElapsedTimer *since) -> QCoro::Task<> {
            *out = co_await app::diagnostics::uploadDiagnosisArchive(
                QStringLiteral("20240506-0708.zip"), bytes,
                std::make_shared<app::TransferControl>(2s));
            *after = since->elapsed();
        }(archive, &accepted, &endedAfter, &clock);
        QTRY_VERIFY_WITH_TIMEOUT(accepted.has_value(), 8000);
        QCOMPARE(*accepted, false);
        QVERIFY2(endedAfter >= 1900,
                 qPrintable(QStringLiteral("ended after %1 ms").arg(endedAfter)));
        // The peer was still taking the upload when it ended.
        QVERIFY(m_peer.taken() > 0);
        QVERIFY(m_peer.taken() < archive.size());
        QCoro::waitFor(std::move(upload));
        QTRY_COMPARE(app::HttpClient::requestsInFlight(), 0);
    }

    // The report of a full app log (8 MiB of encrypted lines, an archive of some 6 MB) over a
    // slow uplink takes about three minutes; its bound grows with the archive, so it gets through.
    // The part of the bound that does not grow is made short here: with a bound that did not grow,
    // the upload would end after it.
    void aReportGetsThroughASlowUplinkWhole() {
        // About 260 kbit/s.
        m_peer.setPace(32 * 1024, true);
        writeEncryptedLog(QCoro::waitFor(app::operationLogPath()), qint64(8) << 20);
        QFile::remove(QCoro::waitFor(app::appLogPath()));
        app::diagnostics::DiagnosisEnvironment environment;
        environment.wait = &noPause;
        environment.connectivity = &ethernetKinds;
        environment.otherVpnPatterns = [] { return QStringList(); };
        environment.isSystemProxyEnabled = [] { return false; };
        environment.dnsOptions = [] {
            app::diagnostics::DnsCheckOptions options;
            options.host = QStringLiteral("127.0.0.1");
            options.knownAddresses = {QStringLiteral("127.0.0.1")};
            return options;
        };
        environment.upload = &app::diagnostics::uploadDiagnosisArchive;
        environment.uploadBaseBound = 10s;
        app::diagnostics::NetworkDiagnosis run(true, environment);
        QSignalSpy finished(&run, &app::diagnostics::NetworkDiagnosis::uploadFinished);
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(run.run());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 400000);
        const qint64 took = clock.elapsed();
        QVERIFY2(finished.first().first().toBool(),
                 qPrintable(QStringLiteral("ended after %1 ms with %2 bytes read")
                                .arg(took)
                                .arg(m_peer.taken())));
        QCOMPARE(run.state().reportUpload(), app::diagnostics::DiagnosisStates::ok);

        // The archive the diagnosis kept is the one the peer read, whole, once.
        const QDir directory(QCoro::waitFor(app::getDataDirectory()));
        const QStringList archives = directory.entryList({QStringLiteral("*.zip")}, QDir::Files);
        QCOMPARE(archives.size(), 1);
        QFile kept(directory.filePath(archives.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QByteArray archive = kept.readAll();
        QVERIFY2(archive.size() >= 6'000'000, qPrintable(QString::number(archive.size())));
        QCOMPARE(m_peer.answeredBodies().size(), 1);
        QVERIFY(m_peer.answeredBodies().first().contains(archive));
        // It went at the peer's pace, far past the part of the bound that does not grow.
        QVERIFY2(took > archive.size() * 1000 / (40 * 1024), qPrintable(QString::number(took)));
    }
};

int main(int argc, char **argv) {
    const vendorsim::TestAuthority authority = BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestDiagnosisUpload test(authority);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diagnosisupload.moc"
