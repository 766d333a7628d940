#include "tests/api/backendfixture.h"

#include "app/api/connectivity.h"
#include "app/api/httpclient.h"
#include "app/diagnostics/networkdiagnosis.h"
#include "app/frame/appcontext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace std::chrono_literals;

namespace {

// A TLS peer on 127.0.0.1, with the certificate the app trusts, that reads 64 KiB of what is sent
// to it every 100 ms and never answers: an upload of megabytes to it takes minutes.
class TricklingPeer : public QTcpServer {
public:
    explicit TricklingPeer(const vendorsim::TestAuthority &authority) {
        QFile certificate(authority.serverCertificatePath);
        QFile key(authority.serverKeyPath);
        if (certificate.open(QIODevice::ReadOnly))
            m_certificate = QSslCertificate(certificate.readAll());
        if (key.open(QIODevice::ReadOnly))
            m_key = QSslKey(key.readAll(), QSsl::Ec);
        m_pace.setInterval(100ms);
        QObject::connect(&m_pace, &QTimer::timeout, this, [this] {
            for (QSslSocket *socket : std::as_const(m_sockets))
                m_taken += socket->read(64 * 1024).size();
        });
        m_pace.start();
    }
    [[nodiscard]] qint64 taken() const { return m_taken; }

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
        m_sockets << socket;
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    QTimer m_pace;
    QList<QSslSocket *> m_sockets;
    qint64 m_taken = 0;
};

QCoro::Task<QStringList> ethernet() {
    co_return QStringList{QStringLiteral("ethernet")};
}

} // namespace

// The upload of the packed logs against a backend that is nothing but a peer reading slowly.
class TestDiagnosisUpload : public QObject {
    Q_OBJECT

    TricklingPeer m_peer;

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

    // An upload to a peer that reads a trickle ends at the bound of its whole transfer, well
    // before any time-out of its phases would have ended it.
    void anUploadToAPeerThatReadsATrickleEndsAtItsBound() {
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
};

int main(int argc, char **argv) {
    const vendorsim::TestAuthority authority = BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestDiagnosisUpload test(authority);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diagnosisupload.moc"
