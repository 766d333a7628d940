/*
 * Answers HTTPS requests from a map of in-memory files: the setters fill the map by path, and the
 * endpoint hands a request it has read to handle(), which looks the path up. The feed, GeoIP and
 * help image setters end in setFile(), so a later call for a path replaces what was there. Request
 * counts come from the endpoint's journal and start over when that is cleared.
 */
#include "vendor-sim/backend/downloadserver.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>

namespace vendorsim {

DownloadServer::DownloadServer(HttpsEndpoint::Options options, QObject *parent)
    : QObject(parent), m_endpoint(std::move(options),
                                  [this](const JournalEntry &request) { return handle(request); }) {
}

void DownloadServer::setFile(const QString &path, QByteArray content, QByteArray contentType) {
    m_files[path] = File{std::move(content), std::move(contentType)};
}

const QStringList &DownloadServer::helpImagePaths() {
    static const QStringList paths{
        QStringLiteral("/faq/accelerate1.png"), QStringLiteral("/faq/accelerate2.png"),
        QStringLiteral("/faq/chooseline1.png"), QStringLiteral("/faq/chooseline2.png"),
        QStringLiteral("/faq/chooseline3.png")};
    return paths;
}

void DownloadServer::setHelpImages() {
    int index = 0;
    for (const QString &path : helpImagePaths()) {
        // A plain picture of a screen with one highlighted row, in a different hue per image.
        QImage image(360, 240, QImage::Format_RGB32);
        image.fill(QColor(0xF2, 0xF4, 0xF8));
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        // The hue steps by 67 degrees: 0, 67, 134, 201 and 268 for the five paths.
        painter.setBrush(QColor::fromHsv((index * 67) % 360, 120, 230));
        painter.drawRoundedRect(QRectF(20, 20, 320, 48), 10, 10);
        painter.setBrush(QColor(0xD8, 0xDC, 0xE6));
        for (int row = 0; row < 3; ++row)
            painter.drawRoundedRect(QRectF(20, 88 + row * 48, 320, 36), 8, 8);
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        setFile(path, bytes, "image/png");
        ++index;
    }
}

void DownloadServer::removeFile(const QString &path) {
    m_files.erase(path);
}

void DownloadServer::setGeoIpDatabase(const QByteArray &database) {
    setFile(QString::fromLatin1(geoIpPath), database);
    // The digest is taken from the bytes just stored, so the two files agree. A text set through
    // setGeoIpChecksumText() has to come after this call, which overwrites it.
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

QByteArray DownloadServer::feedWithoutReleases() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"urn:feed-attributes\">\n"
           "  <channel>\n"
           "    <title>Plimo X</title>\n"
           "  </channel>\n"
           "</rss>\n";
}

int DownloadServer::requestCount(const QString &path) const {
    int count = 0;
    for (const JournalEntry &entry : journal()) {
        // HEAD requests don't count; a GET that met a 404 or a fault does, as the endpoint
        // journals before it answers.
        if (entry.method == "GET" && entry.path == path)
            ++count;
    }
    return count;
}

HttpResponse DownloadServer::handle(const JournalEntry &request) const {
    HttpResponse response;
    // The path arrives percent-decoded and without its query, so files must be stored under that
    // form.
    const auto it = m_files.find(request.path);
    if ((request.method != "GET" && request.method != "HEAD") || it == m_files.end()) {
        response.status = 404;
        response.contentType = "text/plain";
        response.body = "not found";
        return response;
    }
    // HEAD gets the full body too: writeReply() needs its size for Content-Length and leaves the
    // bytes out.
    response.contentType = it->second.contentType;
    response.body = it->second.content;
    return response;
}

} // namespace vendorsim
