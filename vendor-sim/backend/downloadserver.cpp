#include "vendor-sim/backend/downloadserver.h"

#include <QCryptographicHash>

namespace vendorsim {

DownloadServer::DownloadServer(HttpsEndpoint::Options options, QObject *parent)
    : QObject(parent), m_endpoint(std::move(options),
                                  [this](const JournalEntry &request) { return handle(request); }) {
}

void DownloadServer::setFile(const QString &path, QByteArray content, QByteArray contentType) {
    m_files[path] = File{std::move(content), std::move(contentType)};
}

void DownloadServer::removeFile(const QString &path) {
    m_files.erase(path);
}

void DownloadServer::setGeoIpDatabase(const QByteArray &database) {
    setFile(QString::fromLatin1(geoIpPath), database);
    const QByteArray digest =
        QCryptographicHash::hash(database, QCryptographicHash::Sha256).toHex();
    setGeoIpChecksumText(digest + "  GeoIP2-Country.mmdb\n");
}

void DownloadServer::setGeoIpChecksumText(const QByteArray &text) {
    setFile(QString::fromLatin1(geoIpChecksumPath), text, "text/plain; charset=utf-8");
}

void DownloadServer::setFeed(const QByteArray &appcast) {
    setFile(QString::fromLatin1(feedPath), appcast, "application/xml");
}

int DownloadServer::requestCount(const QString &path) const {
    int count = 0;
    for (const JournalEntry &entry : journal()) {
        if (entry.method == "GET" && entry.path == path)
            ++count;
    }
    return count;
}

HttpResponse DownloadServer::handle(const JournalEntry &request) const {
    HttpResponse response;
    const auto it = m_files.find(request.path);
    if ((request.method != "GET" && request.method != "HEAD") || it == m_files.end()) {
        response.status = 404;
        response.contentType = "text/plain";
        response.body = "not found";
        return response;
    }
    response.contentType = it->second.contentType;
    response.body = it->second.content;
    return response;
}

} // namespace vendorsim
