#pragma once

#include "vendor-sim/backend/httpsendpoint.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>

namespace vendorsim {

// The vendor's download server: the update feed, update packages, and the GeoIP database with its
// checksum text, served from memory by path.
class DownloadServer : public QObject {
    Q_OBJECT

public:
    static constexpr const char *feedPath = "/vantoqor_ie/windows/appcast.xml";
    static constexpr const char *geoIpPath = "/vantoqor/rules-dat@release/GeoIP2-Country.mmdb";
    static constexpr const char *geoIpChecksumPath =
        "/vantoqor/rules-dat@release/GeoIP2-Country.mmdb.sha256sum";

    explicit DownloadServer(HttpsEndpoint::Options options, QObject *parent = nullptr);

    bool listen() { return m_endpoint.listen(); }
    [[nodiscard]] QString errorString() const { return m_endpoint.errorString(); }
    [[nodiscard]] quint16 port() const { return m_endpoint.port(); }
    [[nodiscard]] QUrl url(const QString &path) const { return m_endpoint.url(path); }

    void setFile(const QString &path, QByteArray content,
                 QByteArray contentType = "application/octet-stream");
    void removeFile(const QString &path);
    // The database and its checksum text in the sha256sum layout ("<hex>  GeoIP2-Country.mmdb").
    void setGeoIpDatabase(const QByteArray &database);
    // Replaces the checksum text alone, e.g. with one in another layout.
    void setGeoIpChecksumText(const QByteArray &text);
    void setFeed(const QByteArray &appcast);
    // An update feed that offers no release: every client that reads it is up to date.
    static QByteArray feedWithoutReleases();
    // The answer images of the two help entries under "/faq/", as PNGs.
    void setHelpImages();
    static const QStringList &helpImagePaths();

    [[nodiscard]] const QList<JournalEntry> &journal() const { return m_endpoint.journal(); }
    void clearJournal() { m_endpoint.clearJournal(); }
    // How many GET requests asked for `path`.
    [[nodiscard]] int requestCount(const QString &path) const;
    void setFault(const QString &path, Fault fault) { m_endpoint.setFault(path, fault); }
    void clearFaults() { m_endpoint.clearFaults(); }

private:
    struct File {
        QByteArray content;
        QByteArray contentType;
    };
    HttpResponse handle(const JournalEntry &request) const;

    std::map<QString, File> m_files;
    HttpsEndpoint m_endpoint;
};

} // namespace vendorsim
