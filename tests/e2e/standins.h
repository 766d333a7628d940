#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

namespace vendorsim {
class BackendServer;
class DownloadServer;
class EventHost;
class PushServer;
} // namespace vendorsim

namespace e2e {

// The vendor's backend as the real program meets it, on loopback in this process: the REST API
// with the public trace page, the push websocket, the event host and the download server, all
// behind one test authority that the program trusts through its settings override.
class StandIns {
public:
    StandIns();
    ~StandIns();

    // Starts every server; `folder` receives the authority's files; `bundleSettings` are the
    // bundle's data/settings.json (the stand-in encrypts with their key). Answers "" or the reason
    // it could not start.
    QString start(const QString &folder, const QJsonObject &bundleSettings,
                  const QByteArray &geoIpDatabase);

    // Writes the settings override (for PLIMOX_SETTINGS) that points every address of the
    // settings at these servers; answers its path.
    QString writeSettingsOverride(const QString &path) const;

    // The demo account as a previous run leaves it: its record, encrypted with the settings' key,
    // in `coreFolder` (the program's <data>/PlimoX/Core).
    bool storeDemoSession(const QString &coreFolder) const;

    [[nodiscard]] vendorsim::BackendServer &backend() const { return *m_backend; }

private:
    QJsonObject m_bundleSettings;
    QString m_caCertificate;
    std::unique_ptr<vendorsim::BackendServer> m_backend;
    std::unique_ptr<vendorsim::PushServer> m_push;
    std::unique_ptr<vendorsim::EventHost> m_events;
    std::unique_ptr<vendorsim::DownloadServer> m_downloads;
};

} // namespace e2e
