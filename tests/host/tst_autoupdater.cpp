/*
 * Drives the updater plugin as an application would, by calls on its channel, and checks the
 * outcome it signals, what it reports back, what it tells the prompter and what it leaves on disk.
 * Feeds and downloads come from HTTPS servers inside this same process, so they answer only while
 * a test spins the event loop. One engine, plugin, prompter and set of servers serve the whole
 * run. The prompter and the updates directory are reset before each test, but server contents,
 * delays and plugin limits persist, so tests that change the latter two put them back.
 */
#include "host/plugins/autoupdaterplugin.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/updatefeed.h"

#include "engine/engine.h"

#include "vendor-sim/backend/downloadserver.h"

#include "tests/fakes/channelcall.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <openssl/evp.h>

#include <map>

using host::AutoUpdaterPlugin;

namespace {

// Relative file names in the arguments land in the given directory. The result is true only when
// the program ended within 20 seconds with exit code 0, so a missing openssl program also gives
// false.
bool runOpenSsl(const QStringList &arguments, const QString &directory) {
    QProcess openssl;
    openssl.setWorkingDirectory(directory);
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(20000) && openssl.exitCode() == 0;
}

// Keeps the raw 32-byte public half, as the settings and the verifier take it, beside the OpenSSL
// key that signs. The owning pointer makes the type movable but not copyable.
struct Ed25519Key {
    QByteArray publicKey;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};

    // Keygen allocates the key because the pointer passed in is null. Ownership then moves to the
    // pair, while the raw pointer stays usable for reading out the public half.
    static Ed25519Key generate() {
        Ed25519Key pair;
        EVP_PKEY *key = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(context.get());
        EVP_PKEY_keygen(context.get(), &key);
        pair.key.reset(key);
        std::size_t length = 32;
        pair.publicKey.resize(32);
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(pair.publicKey.data()),
                                    &length);
        return pair;
    }

    // Ed25519 hashes the message itself, so no digest is named and the whole message goes through
    // the one-shot call. The signature is 64 bytes long.
    QByteArray sign(const QByteArray &message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        QByteArray signature(64, '\0');
        std::size_t length = 64;
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()),
                       std::size_t(message.size()));
        return signature;
    }
};

// A small HTTPS server on loopback that answers fixed bodies by path.
class HttpsFiles : public QObject {
public:
    // Bodies by path, the leading slash included. A path without an entry is answered with status
    // 404 and the body "missing", which is how tests get a feed that is not there.
    std::map<QString, QByteArray> files;
    // Paths answered only after this many milliseconds.
    std::map<QString, int> delayedMs;
    // Paths whose body goes out one byte at a time, this many milliseconds apart.
    std::map<QString, int> trickledMs;
    // Paths in the order their requests came in, over the whole run and not per test. A client
    // that breaks off the TLS handshake leaves no entry.
    QStringList requested;

    // Serves with the given certificate and its EC key, both in PEM form. Port 0 lets the system
    // pick a free port, so url() gives a usable address only after this has succeeded. It returns
    // false when the key file cannot be opened or the server cannot listen.
    bool listen(const QString &certificate, const QString &key) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setLocalCertificate(QSslCertificate::fromPath(certificate).value(0));
        QFile keyFile(key);
        if (!keyFile.open(QIODevice::ReadOnly))
            return false;
        ssl.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
        m_server.setSslConfiguration(ssl);
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time. QSslServer queues a connection only after its TLS handshake has completed.
            while (auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection())) {
                connect(socket, &QSslSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }

    // Uses the host name and not the number, since localhost is the name both test certificates
    // carry.
    QString url(const QString &path) const {
        return QStringLiteral("https://localhost:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    // Called for each piece that arrives, and answers once the blank line that ends the headers is
    // there. The path is the second word of the request line: "GET /old.xml HTTP/1.1" gives
    // "/old.xml".
    void serve(QSslSocket *socket) {
        m_buffers[socket] += socket->readAll();
        const QByteArray &buffer = m_buffers[socket];
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QString path = QString::fromLatin1(buffer.split(' ').value(1));
        // The reference above points into this table, so the path has to be copied out before the
        // entry is removed.
        m_buffers.remove(socket);
        requested << path;
        const auto it = files.find(path);
        const QByteArray body = it == files.end() ? QByteArray("missing") : it->second;
        const QByteArray status = it == files.end() ? "404 Not Found" : "200 OK";
        // The length is that of the whole body even when it is trickled, so the client knows that
        // more is to come. Each connection carries one request and is then closed.
        const QByteArray head = "HTTP/1.1 " + status +
                                "\r\nContent-Length: " + QByteArray::number(body.size()) +
                                "\r\nConnection: close\r\n\r\n";
        if (const auto trickle = trickledMs.find(path); trickle != trickledMs.end()) {
            socket->write(head);
            // The timer is a child of the socket and ends with it, so a client that gives up
            // halfway also stops the trickle.
            auto *pace = new QTimer(socket);
            // Position of the next byte. With a body of 3 bytes the ticks send bytes 0, 1 and 2;
            // the count is then 3, and the connection closes on that same tick.
            auto sent = std::make_shared<qsizetype>(0);
            connect(pace, &QTimer::timeout, socket, [socket, body, sent, pace] {
                socket->write(body.mid((*sent)++, 1));
                if (*sent >= body.size()) {
                    pace->stop();
                    socket->disconnectFromHost();
                }
            });
            pace->start(trickle->second);
            return;
        }
        // A delayed answer may come due after the client has hung up and the socket has been
        // deleted. The pointer is null by then, and the socket being the timer's context drops the
        // call as well.
        const QPointer<QSslSocket> target(socket);
        auto answer = [target, head, body] {
            if (!target)
                return;
            target->write(head + body);
            // Closing waits until the bytes still queued for writing have gone out, so the body is
            // not cut short.
            target->disconnectFromHost();
        };
        if (const auto delay = delayedMs.find(path); delay != delayedMs.end())
            QTimer::singleShot(delay->second, socket, answer);
        else
            answer();
    }

    QSslServer m_server;
    // Request bytes received so far, per connection, since the headers may arrive in several
    // pieces.
    QHash<QSslSocket *, QByteArray> m_buffers;
};

// Notes the replies of a manager that are destroyed while their own finished signal is still
// being delivered. The frame that awaits a reply resumes inside that signal, and a reply deleted
// there at once is gone under the slots still to run.
class ReplyDeletionWatch {
public:
    // Must be built before the check starts, or the first reply may finish unseen.
    explicit ReplyDeletionWatch(QNetworkAccessManager *manager)
        : m_state(std::make_shared<State>()) {
        // The manager hears of a reply's end before anyone who awaits the reply.
        m_connection = QObject::connect(
            manager, &QNetworkAccessManager::finished, manager,
            [state = m_state, manager](QNetworkReply *reply) {
                ++state->finished;
                // One flag per reply, shared by its destroyed handler and the queued call below.
                // It is true while the finished signal is being delivered and turns false at the
                // next pass of the event loop.
                auto inSignal = std::make_shared<bool>(true);
                // The path is copied now because when destroyed is emitted, the part of the object
                // that knows its URL is already gone.
                QObject::connect(reply, &QObject::destroyed, manager,
                                 [state, inSignal, path = reply->url().path()] {
                                     if (*inSignal)
                                         state->deletedInSignal << path;
                                 });
                // Runs once the signal has returned to the event loop.
                QMetaObject::invokeMethod(
                    manager, [inSignal] { *inSignal = false; }, Qt::QueuedConnection);
            });
    }
    // Ends only the connection to the manager. Handlers already attached to replies may run later,
    // which is why they share the state and do not point at this object.
    ~ReplyDeletionWatch() { QObject::disconnect(m_connection); }

    [[nodiscard]] int finished() const { return m_state->finished; }
    [[nodiscard]] QStringList deletedInSignal() const { return m_state->deletedInSignal; }

private:
    struct State {
        int finished = 0;
        QStringList deletedInSignal;
    };
    // Held jointly with the handlers, so a reply destroyed after the watch still has somewhere to
    // write.
    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_connection;
};

// Names that begin with a dot count as hidden, so without the Hidden filter this list would be
// empty whatever lay in the directory.
QStringList partialDownloads() {
    return QDir(AutoUpdaterPlugin::updatesDirectory())
        .entryList({QStringLiteral(".download-*")}, QDir::Files | QDir::Hidden);
}

// Stands in for the user: answers the download question with the preset consent, counts how often
// it was asked, and keeps the messages in order. Nothing here blocks, so a check runs through
// without a person.
class FakePrompter final : public host::UpdatePrompter {
public:
    bool consent = true;
    int asked = 0;
    QStringList told;
    bool askToDownload(const host::UpdateItem &, const QString &) override {
        ++asked;
        return consent;
    }
    void tell(const QString &message, bool) override { told << message; }
};

// Wraps ready-made items in a channel and declares the namespace prefix their attributes use;
// without that declaration the document would not be well-formed for a namespace-aware reader.
QByteArray feed(const QList<QByteArray> &items) {
    return "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" "
           "xmlns:sparkle=\"urn:feed-attributes\"><channel><title>Plimo X</title>" +
           items.join("") + "</channel></rss>";
}

// A null signature leaves the signature attribute out, and a negative length leaves the length
// out. That way an unsigned item, or one of unstated size, differs from a full one in nothing
// else. The values are inserted unescaped, so they must hold no quotes, ampersands or angle
// brackets.
QByteArray item(const QByteArray &version, const QString &url, const QByteArray &signature,
                qint64 length = -1) {
    QByteArray enclosure =
        "<enclosure url=\"" + url.toUtf8() + "\" sparkle:version=\"" + version + "\"";
    if (!signature.isNull())
        enclosure += " sparkle:edSignature=\"" + signature.toBase64() + "\"";
    if (length >= 0)
        enclosure += " length=\"" + QByteArray::number(length) + "\"";
    return "<item><title>Version " + version + "</title>" + enclosure +
           " type=\"application/octet-stream\"/></item>";
}

} // namespace

// Lets the outcome travel in a QVariant, as the test-table columns and the recorded signal
// arguments need.
Q_DECLARE_METATYPE(host::AutoUpdaterPlugin::Outcome)

class TestAutoUpdater : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Prepares everything the tests share. The order matters: certificates before the servers that
    // load them, the key before the settings that name it, and the environment before the plugin
    // is built, so that the values hold whenever it looks.
    void initTestCase() {
        // The running version that feeds are measured against: an item with 2.6.1 counts as newer,
        // one with 2.6.0+702 does not.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.6.0+702"));
        QVERIFY(m_dir.isValid());
        const QString d = m_dir.path();
        // A test authority, a server certificate it signs, and one it does not.
        QVERIFY(runOpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out",
                            "ca.pem", "-subj", "/CN=Test CA", "-days", "2"},
                           d));
        QVERIFY(runOpenSsl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                            "/CN=localhost"},
                           d));
        // Signing a request this way does not carry over alternative names by itself, so they are
        // supplied in a file. TLS clients match the host name against these.
        QFile ext(m_dir.filePath(QStringLiteral("san.ext")));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        ext.close();
        QVERIFY(runOpenSsl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey",
                            "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "2",
                            "-extfile", "san.ext"},
                           d));
        // Self-signed but issued for the same host name, so the issuer is what sets this
        // certificate apart from the server's.
        QVERIFY(
            runOpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", "rogue.key", "-out", "rogue.pem", "-subj",
                        "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-days", "2"},
                       d));

        m_key = Ed25519Key::generate();
        QFile settings(m_dir.filePath(QStringLiteral("settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // The test authority goes in as an extra root and the raw public key as base64. Signatures
        // made with m_key are thus the ones that verify.
        settings.write("{\"updatePublicKey\": \"" + m_key.publicKey.toBase64() +
                       "\", \"extraCaCertificates\": \"" + m_dir.filePath("ca.pem").toUtf8() +
                       "\"}");
        settings.close();
        qputenv("PLIMOX_SETTINGS", settings.fileName().toUtf8());
        qputenv("XDG_CACHE_HOME", m_dir.filePath(QStringLiteral("cache")).toUtf8());

        QVERIFY(m_server.listen(m_dir.filePath("server.pem"), m_dir.filePath("server.key")));
        QVERIFY(m_rogue.listen(m_dir.filePath("rogue.pem"), m_dir.filePath("rogue.key")));
        vendorsim::HttpsEndpoint::Options downloads;
        downloads.certificatePath = m_dir.filePath("server.pem");
        downloads.privateKeyPath = m_dir.filePath("server.key");
        m_downloads = std::make_unique<vendorsim::DownloadServer>(downloads);
        QVERIFY2(m_downloads->listen(), qPrintable(m_downloads->errorString()));

        engine::EngineProject project;
        project.assetsPath = d;
        m_engine = std::make_unique<engine::Engine>(project);
        auto prompter = std::make_unique<FakePrompter>();
        // The plain pointer is taken before the move below, which leaves the owning one empty. The
        // tests use it to set the consent and read back the messages.
        m_prompter = prompter.get();
        m_plugin = new AutoUpdaterPlugin(
            m_engine->registrarForPlugin(QStringLiteral("AutoUpdaterPlugin")), std::move(prompter));
    }

    void cleanupTestCase() { m_engine.reset(); }

    // Runs before every test function and every data row. Emptying the updates directory matters
    // because the row that downloads leaves an archive there, and the rows after it check that the
    // same name does not exist.
    void init() {
        m_prompter->consent = true;
        m_prompter->asked = 0;
        m_prompter->told.clear();
        QDir(AutoUpdaterPlugin::updatesDirectory()).removeRecursively();
    }

    // The rows settle which part weighs more: 2.5.9+900 is older than 2.6.0+702, since the build
    // number counts only when the dotted parts are equal.
    void versionOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("patch") << "2.6.1"
                               << "2.6.0+702" << 1;
        QTest::newRow("build number") << "2.6.0+710"
                                      << "2.6.0+702" << 1;
        QTest::newRow("same") << "2.6.0+702"
                              << "2.6.0+702" << 0;
        QTest::newRow("missing parts count as zero") << "2.6"
                                                     << "2.6.0" << 0;
        QTest::newRow("numeric not textual") << "2.10.0"
                                             << "2.9.9" << 1;
        QTest::newRow("older") << "2.5.9+900"
                               << "2.6.0+702" << -1;
    }

    void versionOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(host::compareVersions(a, b), order);
        // The swapped call must give the exact opposite, so 1 becomes -1 and 0 stays 0.
        QCOMPARE(host::compareVersions(b, a), -order);
    }

    // The newest usable item stands between two older ones, so taking the first or the last would
    // fail. The 9.0.0 item has the highest version but an empty address and has to be passed over,
    // which leaves 2.7.0+800.
    void feedParsing() {
        QString error;
        const QByteArray signature(64, 'x');
        const auto newest =
            host::newestUpdate(feed({item("2.5.0", "https://h/a.zip", signature),
                                     item("2.7.0+800", "https://h/c.zip", signature),
                                     item("2.6.1", "https://h/b.zip", signature),
                                     item("9.0.0", QString(), signature)}),
                               QStringLiteral("2.6.0+702"), &error);
        QVERIFY(error.isEmpty());
        QVERIFY(newest);
        QCOMPARE(newest->version, QStringLiteral("2.7.0+800"));
        QCOMPARE(newest->url, QUrl(QStringLiteral("https://h/c.zip")));
        QCOMPARE(newest->edSignature, signature);

        // No result has two meanings that the error text keeps apart: it stays empty when nothing
        // is newer, and is filled when the reply is not a feed.
        QVERIFY(!host::newestUpdate(feed({item("2.6.0+702", "https://h/a.zip", signature)}),
                                    QStringLiteral("2.6.0+702"), &error));
        QVERIFY(error.isEmpty());
        QVERIFY(!host::newestUpdate("<html><body>maintenance</body>", QStringLiteral("1"), &error));
        QVERIFY(!error.isEmpty());
    }

    // One valid case, then one change at a time: a longer message, another key, and a signature
    // one byte short.
    void ed25519() {
        const QByteArray message("release bytes");
        const QByteArray signature = m_key.sign(message);
        QVERIFY(host::verifyEd25519(m_key.publicKey, message, signature));
        QVERIFY(!host::verifyEd25519(m_key.publicKey, message + "!", signature));
        QVERIFY(!host::verifyEd25519(Ed25519Key::generate().publicKey, message, signature));
        QVERIFY(!host::verifyEd25519(m_key.publicKey, message, signature.left(63)));
    }

    // Served and signed bytes differ only in the tampered row, whose download must fail
    // verification. The last column counts messages to the user: declining yields none, the other
    // outcomes one.
    void check_data() {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QByteArray>("signedBytes");
        QTest::addColumn<bool>("withSignature");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<bool>("inBackground");
        QTest::addColumn<AutoUpdaterPlugin::Outcome>("outcome");
        QTest::addColumn<int>("told");
        const QByteArray release("PK\x03\x04 the new release");
        QTest::newRow("signed update, user agrees") << release << release << true << true << false
                                                    << AutoUpdaterPlugin::Outcome::Downloaded << 1;
        QTest::newRow("user declines") << release << release << true << false << false
                                       << AutoUpdaterPlugin::Outcome::Declined << 0;
        QTest::newRow("tampered download")
            << QByteArray(release + "x") << release << true << true << true
            << AutoUpdaterPlugin::Outcome::SignatureRejected << 1;
        QTest::newRow("unsigned item") << release << release << false << true << true
                                       << AutoUpdaterPlugin::Outcome::SignatureRejected << 1;
    }

    // Publishes one newer release, runs a check through the channel, and compares the outcome, the
    // questions, the messages and the saved file with the row.
    void check() {
        QFETCH(QByteArray, served);
        QFETCH(QByteArray, signedBytes);
        QFETCH(bool, withSignature);
        QFETCH(bool, consent);
        QFETCH(bool, inBackground);
        QFETCH(AutoUpdaterPlugin::Outcome, outcome);
        QFETCH(int, told);
        m_server.files[QStringLiteral("/PlimoX-2.6.1.zip")] = served;
        const QByteArray signature = withSignature ? m_key.sign(signedBytes) : QByteArray();
        m_server.files[QStringLiteral("/appcast.xml")] =
            feed({item("2.6.1", m_server.url(QStringLiteral("/PlimoX-2.6.1.zip")), signature)});
        m_prompter->consent = consent;

        // Listens on the network manager found below the plugin, and is in place before the check
        // sends its first request.
        const ReplyDeletionWatch watch(m_plugin->findChild<QNetworkAccessManager *>());
        QCOMPARE(runCheckThroughChannel(m_server.url(QStringLiteral("/appcast.xml")), inBackground),
                 outcome);
        // The feed's reply, and the download's where there was one, went after their signal.
        QTRY_COMPARE(watch.finished(), consent && withSignature ? 2 : 1);
        // Leaves time for pending deletions to happen, so that the list read next is complete.
        QTest::qWait(50);
        QCOMPARE(watch.deletedInSignal(), QStringList());
        // Holds in every row, in the background as well, and also for the unsigned item: the
        // question comes before the signature verdict.
        QCOMPARE(m_prompter->asked, 1);
        QCOMPARE(m_prompter->told.size(), told);
        const QString saved =
            QDir(AutoUpdaterPlugin::updatesDirectory()).filePath("PlimoX-2.6.1.zip");
        if (outcome == AutoUpdaterPlugin::Outcome::Downloaded) {
            QFile file(saved);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), served);
            // The saved archive must not carry any execute permission.
            QVERIFY(!(file.permissions() &
                      (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther)));
        } else {
            QVERIFY(!QFile::exists(saved));
        }
    }

    // Nothing newer, or no readable feed: the application hears of it, in the background as
    // when asked, and the updater shows nothing itself.
    void checksWithoutAReleaseAreReportedToTheApplication_data() {
        QTest::addColumn<bool>("inBackground");
        QTest::newRow("background") << true;
        QTest::newRow("asked") << false;
    }
    void checksWithoutAReleaseAreReportedToTheApplication() {
        QFETCH(bool, inBackground);
        fakes::RecordingAppChannel application(QStringLiteral("auto_updater"));
        // The offered version equals the running one, so the feed is readable but holds nothing
        // newer. The other path, /gone.xml, is not set by any test and gets a 404.
        m_server.files[QStringLiteral("/old.xml")] =
            feed({item("2.6.0+702", m_server.url(QStringLiteral("/x.zip")), QByteArray(64, 'x'))});
        QCOMPARE(runCheckThroughChannel(m_server.url(QStringLiteral("/old.xml")), inBackground),
                 AutoUpdaterPlugin::Outcome::UpToDate);
        QCOMPARE(runCheckThroughChannel(m_server.url(QStringLiteral("/gone.xml")), inBackground),
                 AutoUpdaterPlugin::Outcome::FeedFailed);
        // The two checks run one after the other, so the reports must come in this order and
        // without extras.
        QTRY_COMPARE(application.methods(), (QStringList{QStringLiteral("onUpdateNotAvailable"),
                                                         QStringLiteral("onUpdaterError")}));
        QCOMPARE(application.values(QStringLiteral("onUpdateNotAvailable"),
                                    QStringLiteral("inBackground")),
                 QVariantList{inBackground});
        QCOMPARE(application.values(QStringLiteral("onUpdaterError"), QStringLiteral("feedURL")),
                 QVariantList{m_server.url(QStringLiteral("/gone.xml"))});
        const QString message =
            application.values(QStringLiteral("onUpdaterError"), QStringLiteral("message"))
                .value(0)
                .toString();
        QVERIFY2(message.startsWith(QLatin1String("The update feed could not be read: ")),
                 qPrintable(message));
        QVERIFY(m_prompter->told.isEmpty());
        QCOMPARE(m_prompter->asked, 0);
    }

    // A check asked for while a background check runs gets that check's answer, in the place of
    // none at all.
    void askingDuringABackgroundCheckGetsItsAnswer_data() {
        QTest::addColumn<bool>("feedThere");
        QTest::addColumn<QString>("report");
        QTest::newRow("nothing newer") << true << "onUpdateNotAvailable";
        QTest::newRow("feed missing") << false << "onUpdaterError";
    }
    void askingDuringABackgroundCheckGetsItsAnswer() {
        QFETCH(bool, feedThere);
        QFETCH(QString, report);
        const QString path = QStringLiteral("/held.xml");
        if (feedThere)
            m_server.files[path] = feed(
                {item("2.6.0+702", m_server.url(QStringLiteral("/x.zip")), QByteArray(64, 'x'))});
        else
            m_server.files.erase(path);
        // Holds the feed back for 800 ms, so that the second call arrives while the first check is
        // still waiting.
        m_server.delayedMs[path] = 800;
        // A failed comparison returns from the test at once; the guard removes the delay in that
        // case too.
        const auto release = qScopeGuard([this, path] { m_server.delayedMs.erase(path); });
        // The request list spans the whole run, so only the difference from here on belongs to
        // this row.
        const qsizetype requestsBefore = m_server.requested.count(path);
        fakes::RecordingAppChannel application(QStringLiteral("auto_updater"));
        QSignalSpy finished(m_plugin, &AutoUpdaterPlugin::checkFinished);

        fakes::callFromApp(QStringLiteral("auto_updater"), QStringLiteral("setFeedURL"),
                           QVariantMap{{QStringLiteral("feedURL"), m_server.url(path)}});
        fakes::callFromApp(QStringLiteral("auto_updater"), QStringLiteral("checkForUpdates"),
                           QVariantMap{{QStringLiteral("inBackground"), true}});
        fakes::callFromApp(QStringLiteral("auto_updater"), QStringLiteral("checkForUpdates"),
                           QVariantMap{{QStringLiteral("inBackground"), false}});
        // No check has ended yet, which shows that both calls fell within the same one.
        QCOMPARE(finished.size(), 0);
        QVERIFY(finished.wait(15000));
        QTRY_COMPARE(application.methods(), QStringList{report});
        // A single report with false: the answer goes out as one to the user's request, not as a
        // background one.
        QCOMPARE(application.values(report, QStringLiteral("inBackground")), QVariantList{false});
        // One check answered both.
        QCOMPARE(m_server.requested.count(path) - requestsBefore, 1);
        // A second check, had one been queued, would show up here as another finished signal.
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
    }

    // A feed that keeps trickling in is given up at the bound of its whole transfer, though no
    // pause between two of its bytes comes near the time-out for a silent transfer.
    void aTricklingFeedIsBoundedInWhole() {
        const QString path = QStringLiteral("/trickle.xml");
        // About 350 bytes, 50 ms apart: some 17 s in whole.
        m_server.files[path] =
            feed({item("2.6.0+702", m_server.url(QStringLiteral("/x.zip")), QByteArray(64, 'x'))});
        m_server.trickledMs[path] = 50;
        // At 50 ms a byte, about 20 bytes arrive before this limit, so the transfer is cut off far
        // from its end.
        m_plugin->setFeedTimeLimit(std::chrono::milliseconds(1000));
        // The plugin is shared by all tests, so the limit and the trickle are put back even when a
        // comparison fails.
        const auto restore = qScopeGuard([this, path] {
            m_server.trickledMs.erase(path);
            m_plugin->setFeedTimeLimit(std::chrono::milliseconds(60000));
        });
        fakes::RecordingAppChannel application(QStringLiteral("auto_updater"));
        QCOMPARE(runCheckThroughChannel(m_server.url(path), false),
                 AutoUpdaterPlugin::Outcome::FeedFailed);
        // The outcome alone would not prove the limit, because the helper also returns FeedFailed
        // when its own 15-second wait runs out. The message does.
        QTRY_COMPARE(
            application.values(QStringLiteral("onUpdaterError"), QStringLiteral("message")),
            QVariantList{QStringLiteral("The update feed did not arrive within 1000 ms.")});
    }

    // A download cut off by the end of the program leaves its partial file behind where
    // temporary files have names (here the file has none until it is renamed into place); the
    // next start removes it and keeps the updates that were verified.
    void aDownloadCutOffIsRemovedAtTheNextStart() {
        // The directory was removed before this test and has to be made again. The first file has
        // the name pattern of a partial download, the second that of a finished one.
        const QDir updates(AutoUpdaterPlugin::updatesDirectory());
        QVERIFY(QDir().mkpath(updates.path()));
        const QString partial = updates.filePath(QStringLiteral(".download-Xq3ZpL"));
        const QString verified = updates.filePath(QStringLiteral("PlimoX-2.6.1.zip"));
        for (const QString &path : {partial, verified}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Half of a 256 KiB release.
            QCOMPARE(file.write(QByteArray(128 * 1024, 'r')), qint64(128 * 1024));
        }

        // A separate process is a true fresh start, which the plugin already running here cannot
        // give. It inherits the environment set up for the run, cache location included, and its
        // output is forwarded to this test's own.
        QProcess nextStart;
        nextStart.setProcessChannelMode(QProcess::ForwardedChannels);
        nextStart.start(QStringLiteral(UPDATER_PROBE));
        QVERIFY(nextStart.waitForFinished(20000));
        QCOMPARE(nextStart.exitStatus(), QProcess::NormalExit);
        QCOMPARE(nextStart.exitCode(), 0);
        QCOMPARE(partialDownloads(), QStringList());
        QVERIFY(QFile::exists(verified));
    }

    void untrustedServerIsRefused() {
        fakes::RecordingAppChannel application(QStringLiteral("auto_updater"));
        // Version 3.0.0 would be offered if the feed were read, so an unasked prompter shows that
        // it was not.
        m_rogue.files[QStringLiteral("/appcast.xml")] =
            feed({item("3.0.0", m_rogue.url(QStringLiteral("/x.zip")), QByteArray(64, 'x'))});
        QCOMPARE(runCheckThroughChannel(m_rogue.url(QStringLiteral("/appcast.xml")), false),
                 AutoUpdaterPlugin::Outcome::FeedFailed);
        QCOMPARE(m_prompter->asked, 0);
        // No request reached the server, so the connection ended during the TLS handshake and not
        // after the reply.
        QVERIFY(!m_rogue.requested.contains(QStringLiteral("/appcast.xml")));
        QTRY_COMPARE(application.methods(), QStringList{QStringLiteral("onUpdaterError")});
    }

    // The feed's failure goes to the application, the download's to the user.
    void oversizeRepliesEndTheirTransfer_data() {
        QTest::addColumn<bool>("feedTooLarge");
        QTest::addColumn<AutoUpdaterPlugin::Outcome>("outcome");
        QTest::addColumn<QString>("told");
        QTest::newRow("feed larger than its bound")
            << true << AutoUpdaterPlugin::Outcome::FeedFailed
            << "The update feed is larger than 4194304 bytes.";
        QTest::newRow("update larger than the feed says")
            << false << AutoUpdaterPlugin::Outcome::DownloadFailed
            << "The update could not be downloaded: larger than 1000 bytes";
    }

    // Uses the simulated download server, which can stream an endless-looking body. The item
    // states a length of 1000 bytes, so the 64 MiB stream exceeds that bound as well as the feed's
    // 4194304.
    void oversizeRepliesEndTheirTransfer() {
        QFETCH(bool, feedTooLarge);
        QFETCH(AutoUpdaterPlugin::Outcome, outcome);
        QFETCH(QString, told);
        const QString feedPath = QString::fromLatin1(vendorsim::DownloadServer::feedPath);
        const QString updatePath = QStringLiteral("/PlimoX-2.6.1.zip");
        // Faults outlast a row. Without clearing them, the broken feed of the first row would keep
        // the second from reaching its download.
        m_downloads->clearFaults();
        m_downloads->setFeed(feed(
            {item("2.6.1", m_downloads->url(updatePath).toString(), QByteArray(64, 'x'), 1000)}));
        // Far more than either bound, with no length announced: only the client can end it.
        m_downloads->setFault(feedTooLarge ? feedPath : updatePath,
                              vendorsim::Fault::streamedBody(qint64(64) * 1024 * 1024, false));

        fakes::RecordingAppChannel application(QStringLiteral("auto_updater"));
        // In the download row the signature is a dummy, yet the outcome is DownloadFailed: the
        // size bound ends the transfer before the signature decides anything.
        QCOMPARE(runCheckThroughChannel(m_downloads->url(feedPath).toString(), false), outcome);
        if (feedTooLarge) {
            QTRY_COMPARE(
                application.values(QStringLiteral("onUpdaterError"), QStringLiteral("message")),
                QVariantList{told});
            QCOMPARE(m_prompter->told, QStringList());
        } else {
            QCOMPARE(m_prompter->told, QStringList{told});
        }
        // Hidden names are included, so a partial file left by the broken-off transfer would be
        // found too.
        QCOMPARE(QDir(AutoUpdaterPlugin::updatesDirectory())
                     .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The interval is in seconds, 86400 being one day. It stays set on the shared plugin, and no
    // other test runs after this one.
    void scheduledInterval() {
        QVariantMap interval{{QStringLiteral("interval"), 86400}};
        fakes::callFromApp(QStringLiteral("auto_updater"),
                           QStringLiteral("setScheduledCheckInterval"), interval);
        QCOMPARE(m_plugin->scheduledIntervalSeconds(), 86400);
    }

private:
    // Sets the feed address, starts a check and returns its outcome. The spy exists before the
    // calls so that it records the signal. Running out of the 15 seconds also yields FeedFailed,
    // so tests that expect this outcome check the report to the application as well.
    AutoUpdaterPlugin::Outcome runCheckThroughChannel(const QString &feedUrl, bool inBackground) {
        QSignalSpy finished(m_plugin, &AutoUpdaterPlugin::checkFinished);
        QVariantMap url{{QStringLiteral("feedURL"), feedUrl}};
        fakes::callFromApp(QStringLiteral("auto_updater"), QStringLiteral("setFeedURL"), url);
        QVariantMap check{{QStringLiteral("inBackground"), inBackground}};
        fakes::callFromApp(QStringLiteral("auto_updater"), QStringLiteral("checkForUpdates"),
                           check);
        if (!finished.wait(15000))
            return AutoUpdaterPlugin::Outcome::FeedFailed;
        return finished.first().first().value<AutoUpdaterPlugin::Outcome>();
    }

    // Holds the keys, certificates, settings and cache. It is declared first and so destroyed
    // last, after the servers and the engine.
    QTemporaryDir m_dir;
    Ed25519Key m_key;
    // Its certificate is signed by the test authority named in the settings; that of m_rogue is
    // not.
    HttpsFiles m_server;
    HttpsFiles m_rogue;
    std::unique_ptr<vendorsim::DownloadServer> m_downloads;
    std::unique_ptr<engine::Engine> m_engine;
    AutoUpdaterPlugin *m_plugin = nullptr;
    // Does not own the prompter, whose ownership went to the plugin's constructor.
    FakePrompter *m_prompter = nullptr;
};

// Supplies main() with an application object, which the event loop and the servers need. The
// include after it is required because the class with Q_OBJECT is declared in a source file.
QTEST_MAIN(TestAutoUpdater)
#include "tst_autoupdater.moc"
