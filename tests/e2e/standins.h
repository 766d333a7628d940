#pragma once

#include "vendor-sim/backend/backendserver.h"
#include "vendor-sim/backend/downloadserver.h"
#include "vendor-sim/backend/eventhost.h"
#include "vendor-sim/backend/pushserver.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace e2e {

// The whole file, or nothing when it cannot be read.
QByteArray contents(const QString &path);

// The lines of the service stand-in's transcript without their time stamps.
QStringList transcriptEvents(const QString &path);

// Whether `wanted` occur in `events` in this order from `from` on, other events between them
// allowed.
bool inOrder(const QStringList &events, const QStringList &wanted, qsizetype from = 0);

// The in-process stand-ins of the backend a program under test talks to: the REST API with the
// web sign-in page, the push websocket, the event host and the download server, all behind one
// test authority.
class StandIns {
public:
    // `bundleSettings` are the bundle's settings (their key and initialisation vector encrypt
    // what the backend sends); the authority's files go under `folder`. Answers an error text,
    // empty on success.
    QString start(const QString &folder, const QJsonObject &bundleSettings,
                  const QByteArray &geoIpDatabase);

    // Writes a settings override at `path` that points every address at these stand-ins and
    // trusts their authority; answers the path.
    QString writeSettingsOverride(const QString &path) const;

    // Stores the demo account's session under `home` as a previous run leaves it: its record
    // with its token, encrypted with the bundle's key (through the openssl tool).
    bool storeDemoSession(const QString &home) const;

    [[nodiscard]] vendorsim::BackendServer &backend() const { return *m_backend; }

private:
    QJsonObject m_bundleSettings;
    QString m_caCertificate;
    std::unique_ptr<vendorsim::BackendServer> m_backend;
    std::unique_ptr<vendorsim::PushServer> m_push;
    std::unique_ptr<vendorsim::EventHost> m_events;
    std::unique_ptr<vendorsim::DownloadServer> m_downloads;
};

// Encrypts `plain` as the client stores its files (AES-128-CBC, Base64, the bundle's key and
// initialisation vector) into `path`, through the openssl tool.
bool writeEncryptedFile(const QJsonObject &bundleSettings, const QByteArray &plain,
                        const QString &path);
// The plain text of such a file, or nothing when it cannot be read.
QByteArray readEncryptedFile(const QJsonObject &bundleSettings, const QString &path);

} // namespace e2e
