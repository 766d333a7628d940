/*
 * Brings up the servers a client under test talks to and prepares the files that lead the client
 * to them. StandIns::start has to succeed first: writeSettingsOverride reads the addresses of the
 * listening servers, and storeDemoSession combines the backend's account record with the settings
 * that start kept. Encrypted files pass through the openssl tool in both directions with one
 * shared set of cipher arguments, so readEncryptedFile can read what writeEncryptedFile stored
 * under the same settings. The transcript helpers need no server and work on text alone.
 */
#include "tests/e2e/standins.h"

#include "vendor-sim/backend/testauthority.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace e2e {

QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList transcriptEvents(const QString &path) {
    QStringList events;
    for (const QString &line : QString::fromUtf8(contents(path)).split(QLatin1Char('\n'))) {
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        // Everything up to the first blank is dropped, so "12:00:01 GET /a b" becomes "GET /a b".
        // Lines without a blank, such as the empty piece after the last newline, or with one at
        // the very start yield no event.
        if (blank > 0)
            events << line.mid(blank + 1);
    }
    return events;
}

bool inOrder(const QStringList &events, const QStringList &wanted, qsizetype from) {
    qsizetype at = from;
    for (const QString &event : wanted) {
        at = events.indexOf(event, at);
        if (at < 0)
            return false;
        // Steps past the match, so a repeated entry needs its own occurrence: in A, B, A the
        // wanted A, A is found at 0 and 2, while B, B fails. An empty `wanted` is always in order.
        ++at;
    }
    return true;
}

QString StandIns::start(const QString &folder, const QJsonObject &bundleSettings,
                        const QByteArray &geoIpDatabase) {
    m_bundleSettings = bundleSettings;
    const auto authority = vendorsim::TestAuthority::create(folder);
    m_caCertificate = authority.caCertificatePath;

    vendorsim::BackendServer::Options options;
    options.certificatePath = authority.serverCertificatePath;
    options.privateKeyPath = authority.serverKeyPath;
    // The key and vector are the characters of the settings, not a decoded form;
    // opensslKeyArguments starts from the same characters, so the backend and the stored files
    // agree for ASCII text.
    options.aesKey = bundleSettings.value("aesKey").toString().toUtf8();
    options.aesIv = bundleSettings.value("aesIv").toString().toUtf8();
    m_backend = std::make_unique<vendorsim::BackendServer>(options);
    if (!m_backend->listen())
        return QStringLiteral("backend: ") + m_backend->errorString();

    vendorsim::PushServer::Options pushOptions;
    pushOptions.certificatePath = authority.serverCertificatePath;
    pushOptions.privateKeyPath = authority.serverKeyPath;
    // The push server gets a plain pointer to the backend that m_backend owns. Members are
    // destroyed in reverse order of declaration, so m_push goes before it.
    m_push = std::make_unique<vendorsim::PushServer>(pushOptions, m_backend.get());
    if (!m_push->listen())
        return QStringLiteral("push websocket: ") + m_push->errorString();

    vendorsim::HttpsEndpoint::Options hostOptions;
    hostOptions.certificatePath = authority.serverCertificatePath;
    hostOptions.privateKeyPath = authority.serverKeyPath;
    vendorsim::BackendServer *backend = m_backend.get();
    // The token is looked up when the event host calls this, not when the host is created, so
    // sessions that begin or end later count.
    m_events = std::make_unique<vendorsim::EventHost>(hostOptions, [backend](const QString &token) {
        return backend->accountForToken(token) != nullptr;
    });
    m_downloads = std::make_unique<vendorsim::DownloadServer>(hostOptions);
    if (!m_events->listen() || !m_downloads->listen())
        return QStringLiteral("the event host or the download server cannot listen");
    if (!geoIpDatabase.isEmpty())
        m_downloads->setGeoIpDatabase(geoIpDatabase);
    m_downloads->setHelpImages();
    return {};
}

QString StandIns::writeSettingsOverride(const QString &path) const {
    const QString base = m_backend->baseUrl().toString();
    QJsonObject overrides;
    overrides.insert("apiBaseUrl", base);
    overrides.insert("webSocketUrl", m_push->url().toString());
    overrides.insert("ipTraceUrl", base + QStringLiteral("/cdn-cgi/trace"));
    overrides.insert("webSignInUrl", base + QStringLiteral("/auth/sign-in"));
    overrides.insert("extraCaCertificates", m_caCertificate);
    overrides.insert("eventReportPort", int(m_events->port()));
    const QString downloads = m_downloads->url(QString()).toString();
    overrides.insert("updateFeedUrl",
                     downloads + QStringLiteral("/vantoqor_ie/windows/appcast.xml"));
    overrides.insert("geoIpDownloadUrl",
                     downloads + QStringLiteral("/vantoqor/rules-dat@release/GeoIP2-Country.mmdb"));
    overrides.insert(
        "geoIpChecksumUrl",
        downloads + QStringLiteral("/vantoqor/rules-dat@release/GeoIP2-Country.mmdb.sha256sum"));
    // The help entries' answer images come from the download server; the network test's DNS
    // check resolves a name this machine answers itself.
    overrides.insert("helpImageHost", downloads);
    overrides.insert("dnsProviderHost", QStringLiteral("localhost"));
    overrides.insert("dnsProviderAddresses", QJsonArray{QStringLiteral("127.0.0.1")});
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(overrides).toJson());
    return path;
}

bool StandIns::storeDemoSession(const QString &home) const {
    // A copy of the account's record, so the token added below does not enter the backend's own.
    nlohmann::ordered_json info =
        m_backend->accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail)).info;
    info["token"] = vendorsim::BackendServer::demoToken;
    const QString folder = QDir(home).filePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core"));
    // The openssl tool creates the output file but not its folders.
    QDir().mkpath(folder);
    return writeEncryptedFile(m_bundleSettings, QByteArray::fromStdString(info.dump()),
                              folder + QStringLiteral("/userInfo.json"));
}

namespace {

QStringList opensslKeyArguments(const QJsonObject &bundleSettings) {
    auto hex = [&bundleSettings](const char *key) {
        return QString::fromLatin1(
            bundleSettings.value(QLatin1String(key)).toString().toLatin1().toHex());
    };
    // -K and -iv take hexadecimal digits, hence the conversion: "AB" becomes 4142, and a
    // 16-character setting gives the 32 digits of a 128-bit key. -A keeps the Base64 on a single
    // line, and decoding needs it as well to accept such a line.
    return {"-aes-128-cbc", "-base64", "-A", "-K", hex("aesKey"), "-iv", hex("aesIv")};
}

} // namespace

bool writeEncryptedFile(const QJsonObject &bundleSettings, const QByteArray &plain,
                        const QString &path) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), QStringList{"enc"}
                                                 << opensslKeyArguments(bundleSettings)
                                                 << QStringList{"-out", path});
    if (!openssl.waitForStarted(5000))
        return false;
    openssl.write(plain);
    // openssl reads its input to the end, so it finishes only once this channel is closed; without
    // it the wait below would run into its timeout.
    openssl.closeWriteChannel();
    return openssl.waitForFinished(10000) && openssl.exitCode() == 0 && QFile::exists(path);
}

QByteArray readEncryptedFile(const QJsonObject &bundleSettings, const QString &path) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), QStringList{"enc", "-d"}
                                                 << opensslKeyArguments(bundleSettings)
                                                 << QStringList{"-in", path});
    // A tool that could not start also ends here, as waitForFinished then answers false. An empty
    // result therefore stands for a failure as well as for an empty plain text.
    if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0)
        return {};
    return openssl.readAllStandardOutput();
}

} // namespace e2e
