#include "tests/e2e/standins.h"

#include "vendor-sim/backend/backendserver.h"
#include "vendor-sim/backend/downloadserver.h"
#include "vendor-sim/backend/eventhost.h"
#include "vendor-sim/backend/pushserver.h"
#include "vendor-sim/backend/testauthority.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

namespace e2e {

StandIns::StandIns() = default;
StandIns::~StandIns() = default;

QString StandIns::start(const QString &folder, const QJsonObject &bundleSettings,
                        const QByteArray &geoIpDatabase) {
    m_bundleSettings = bundleSettings;
    const auto authority = vendorsim::TestAuthority::create(folder);
    m_caCertificate = authority.caCertificatePath;

    vendorsim::BackendServer::Options options;
    options.certificatePath = authority.serverCertificatePath;
    options.privateKeyPath = authority.serverKeyPath;
    options.aesKey = bundleSettings.value("aesKey").toString().toUtf8();
    options.aesIv = bundleSettings.value("aesIv").toString().toUtf8();
    m_backend = std::make_unique<vendorsim::BackendServer>(options);
    if (!m_backend->listen())
        return m_backend->errorString();

    vendorsim::PushServer::Options pushOptions;
    pushOptions.certificatePath = authority.serverCertificatePath;
    pushOptions.privateKeyPath = authority.serverKeyPath;
    m_push = std::make_unique<vendorsim::PushServer>(pushOptions, m_backend.get());
    if (!m_push->listen())
        return m_push->errorString();

    vendorsim::HttpsEndpoint::Options hostOptions;
    hostOptions.certificatePath = authority.serverCertificatePath;
    hostOptions.privateKeyPath = authority.serverKeyPath;
    m_events = std::make_unique<vendorsim::EventHost>(hostOptions, [this](const QString &token) {
        return m_backend->accountForToken(token) != nullptr;
    });
    m_downloads = std::make_unique<vendorsim::DownloadServer>(hostOptions);
    if (!m_events->listen())
        return QStringLiteral("the event host does not listen");
    if (!m_downloads->listen())
        return QStringLiteral("the download server does not listen");
    if (!geoIpDatabase.isEmpty())
        m_downloads->setGeoIpDatabase(geoIpDatabase);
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
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(overrides).toJson());
    return path;
}

bool StandIns::storeDemoSession(const QString &coreFolder) const {
    nlohmann::ordered_json info =
        m_backend->accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail)).info;
    info["token"] = vendorsim::BackendServer::demoToken;
    QDir().mkpath(coreFolder);
    const QString plain = coreFolder + QStringLiteral("/userInfo.plain");
    QFile file(plain);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::fromStdString(info.dump()));
    file.close();
    auto hex = [this](const char *key) {
        return QString::fromLatin1(
            m_bundleSettings.value(QLatin1String(key)).toString().toLatin1().toHex());
    };
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"enc", "-aes-128-cbc", "-base64", "-A", "-K", hex("aesKey"), "-iv", hex("aesIv"),
                   "-in", plain, "-out", coreFolder + "/userInfo.json"});
    const bool written = openssl.waitForFinished(10000) && openssl.exitCode() == 0;
    QFile::remove(plain);
    return written && QFile::exists(coreFolder + "/userInfo.json");
}

} // namespace e2e
