/*
 * Checks what the application's update check asks of the updater and what becomes of a release
 * with a bad signature. The tests run the same check against two receivers on one method channel:
 * a handler that records calls, and the updater plugin, which fetches a feed and package from a
 * local HTTPS server. Directories, certificates and settings are laid down in main before the
 * application object exists. The server is then started once for all tests, and the recording
 * state is reset before each of them.
 */
#include "app/frame/appcontext.h"
#include "app/signedin/updatecheck.h"

#include "host/plugins/autoupdaterplugin.h"

#include "engine/engine.h"
#include "engine/methodchannel.h"

#include "vendor-sim/backend/downloadserver.h"
#include "vendor-sim/backend/testauthority.h"

#include "tests/fakes/awaittask.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace {

// Waits for a task without a result and rethrows its error.
void run(QCoro::Task<> task) {
    fakes::awaitDone(std::move(task));
}

// Created on first use, which is in main, and removed with its contents when the process ends.
// Certificates, settings and the updater's directories all live below it.
QTemporaryDir &root() {
    static QTemporaryDir dir;
    return dir;
}

// Keeps only the public half of a fresh key pair. The private half is freed with the key, so
// nothing in this run can sign for it.
QByteArray randomEd25519PublicKey() {
    EVP_PKEY *key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(context.get());
    EVP_PKEY_keygen(context.get(), &key);
    QByteArray publicKey(32, '\0');
    // Goes in as the size of the buffer and comes back as the bytes written; a raw Ed25519 public
    // key takes exactly 32.
    std::size_t length = 32;
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(publicKey.data()), &length);
    EVP_PKEY_free(key);
    return publicKey;
}

struct RecordedCall {
    QString method;
    QVariantMap arguments;
};

// The host's side of the updater's channel, recording what the application asks; `failing` names
// a method that answers with an error.
QList<RecordedCall> &recordedCalls() {
    static QList<RecordedCall> calls;
    return calls;
}
QString &failingMethod() {
    static QString method;
    return method;
}

// The call is recorded before the failure is decided, so a refused call still counts in the list.
// As this is a coroutine, the throw is kept in the task and reaches whoever awaits it.
QCoro::Task<QVariant> recordCall(engine::MethodCall call) {
    recordedCalls().append({call.method, call.arguments.toMap()});
    if (call.method == failingMethod())
        throw engine::MethodCallError::notImplemented(QStringLiteral("auto_updater"), call.method);
    co_return QVariant();
}

// Agrees to every download and counts the questions. The counter stays with the test because the
// prompter itself is handed over to the plugin.
class YesPrompter final : public host::UpdatePrompter {
public:
    int *asked;
    explicit YesPrompter(int *counter) : asked(counter) {}
    bool askToDownload(const host::UpdateItem &, const QString &) override {
        ++*asked;
        return true;
    }
    void tell(const QString &, bool) override {}
};

} // namespace

// QSignalSpy keeps signal arguments as QVariant; this lets the outcome be read back from one.
Q_DECLARE_METATYPE(host::AutoUpdaterPlugin::Outcome)

class TestUpdateCheck : public QObject {
    Q_OBJECT

private:
    // Usable only once initTestCase has created the server.
    QString feedUrl() const {
        return m_server->url(QString::fromLatin1(vendorsim::DownloadServer::feedPath)).toString();
    }

    std::unique_ptr<vendorsim::DownloadServer> m_server;

private Q_SLOTS:
    // Reads the certificate pair from the directory that main gave to the test authority. The
    // server listens before the configuration is set, because the feed address comes from it.
    void initTestCase() {
        vendorsim::HttpsEndpoint::Options options;
        options.certificatePath = root().filePath(QStringLiteral("authority/server.pem"));
        options.privateKeyPath = root().filePath(QStringLiteral("authority/server.key"));
        m_server = std::make_unique<vendorsim::DownloadServer>(options);
        QVERIFY2(m_server->listen(), qPrintable(m_server->errorString()));
        app::AppConfig config = app::AppConfig::fromSettings();
        config.updateFeedUrl = feedUrl();
        app::AppContext::instance().setConfig(config);
        app::AppContext::instance().setEnvironment(app::EnvironmentType::product);
    }

    // Runs before each data row too; without the clearing, the second row of threeCallsInOrder
    // would find six calls. The channel object is a temporary, so the handler has to outlast it.
    void init() {
        recordedCalls().clear();
        failingMethod().clear();
        engine::MethodChannel(QStringLiteral("auto_updater"), engine::ChannelSide::Host)
            .setMethodCallHandler(recordCall);
    }

    void threeCallsInOrder_data() {
        QTest::addColumn<bool>("inBackground");
        QTest::newRow("background") << true;
        QTest::newRow("from the about page") << false;
    }

    void threeCallsInOrder() {
        QFETCH(bool, inBackground);
        run(app::signedin::checkForUpdates(inBackground));
        const QList<RecordedCall> calls = recordedCalls();
        // A failed QCOMPARE leaves the test, so the indexing below is reached only with three
        // entries.
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[0].method, QStringLiteral("setFeedURL"));
        QCOMPARE(calls[0].arguments.value("feedURL").toString(), feedUrl());
        QCOMPARE(calls[1].method, QStringLiteral("checkForUpdates"));
        QCOMPARE(calls[1].arguments.value("inBackground").toBool(), inBackground);
        QCOMPARE(calls[2].method, QStringLiteral("setScheduledCheckInterval"));
        // One day in seconds: 24 * 60 * 60.
        QCOMPARE(calls[2].arguments.value("interval").toInt(), 86400);
    }

    // run rethrows what the task throws, so getting past it shows that the error was swallowed.
    // Two recorded calls show that the interval was not set after the failure.
    void failedCallEndsTheCheckQuietly() {
        failingMethod() = QStringLiteral("checkForUpdates");
        run(app::signedin::checkForUpdates(true));
        QCOMPARE(recordedCalls().size(), 2);
        QCOMPARE(recordedCalls().last().method, QStringLiteral("checkForUpdates"));
    }

    // Through the real updater: a release whose signature was made with another key is refused
    // and nothing is kept.
    void badlySignedReleaseIsRefused() {
        vendorsim::DownloadServer &server = *m_server;
        const QByteArray package("release 99 bytes");
        server.setFile(QStringLiteral("/vantoqor_ie/windows/PlimoX-99.0.0.zip"), package);
        // 64 bytes is the right length for an Ed25519 signature, so its size gives no ground for
        // refusal.
        const QByteArray forged(64, 'x');
        const QString packageUrl =
            server.url(QStringLiteral("/vantoqor_ie/windows/PlimoX-99.0.0.zip")).toString();
        // The stated length is the package's true 16 bytes and the address really serves it, which
        // leaves the signature as the one wrong entry.
        server.setFeed("<?xml version=\"1.0\"?><rss version=\"2.0\" "
                       "xmlns:sparkle=\"urn:feed-attributes\"><channel><item><title>99</title>"
                       "<enclosure url=\"" +
                       packageUrl.toUtf8() +
                       "\" sparkle:version=\"99.0.0\" sparkle:edSignature=\"" + forged.toBase64() +
                       "\" length=\"" + QByteArray::number(package.size()) +
                       "\" type=\"application/octet-stream\"/></item></channel></rss>");

        engine::EngineProject project;
        project.assetsPath = root().path();
        engine::Engine engine(project);
        int asked = 0;
        // Built after init, so that the calls below reach the plugin instead of recordCall.
        auto *plugin = new host::AutoUpdaterPlugin(
            engine.registrarForPlugin(QStringLiteral("AutoUpdaterPlugin")),
            std::make_unique<YesPrompter>(&asked));
        QSignalSpy finished(plugin, &host::AutoUpdaterPlugin::checkFinished);

        run(app::signedin::checkForUpdates(false));
        QCOMPARE(plugin->scheduledIntervalSeconds(), 86400);
        // wait counts only signals that arrive while it runs the event loop, so the outcome has to
        // come after the three calls have returned.
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.at(0).at(0).value<host::AutoUpdaterPlugin::Outcome>(),
                 host::AutoUpdaterPlugin::Outcome::SignatureRejected);
        // One question and one package request show that the release was offered and downloaded
        // before it was refused.
        QCOMPARE(asked, 1);
        QCOMPARE(server.requestCount(QStringLiteral("/vantoqor_ie/windows/PlimoX-99.0.0.zip")), 1);
        QVERIFY(QDir(host::AutoUpdaterPlugin::updatesDirectory())
                    .entryList(QDir::Files | QDir::NoDotAndDotDot)
                    .isEmpty());
    }
};

int main(int argc, char **argv) {
    // The updater's settings: a test authority for the download server and a signing key that
    // the forged signature cannot match.
    const QString base = root().path();
    // Set before the application object exists, so that paths taken from these variables fall
    // inside the temporary directory, such as xdg_data_home, and not in the user's own.
    for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        const QString path = base + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(path);
        qputenv(name, path.toUtf8());
    }
    const auto authority = vendorsim::TestAuthority::create(base + QStringLiteral("/authority"));
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    settings["extraCaCertificates"] = authority.caCertificatePath.toStdString();
    settings["updatePublicKey"] = randomEd25519PublicKey().toBase64().toStdString();
    QFile file(base + QStringLiteral("/settings.json"));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the test settings");
    file.write(QByteArray::fromStdString(settings.dump()));
    // Closing flushes the settings to disk before their path is published for the application to
    // read.
    file.close();
    qputenv("PLIMOX_SETTINGS", file.fileName().toUtf8());

    QCoreApplication application(argc, argv);
    // Lower than the feed's 99.0.0, so that release counts as an update.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.6.0"));
    TestUpdateCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatecheck.moc"
