#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace host {

// One release offered by an update feed (an appcast document).
struct UpdateItem {
    QString title;
    QString version;
    QString shortVersion;
    QUrl url;
    QByteArray edSignature; // raw 64 bytes, decoded from the feed's Base64
    qint64 length = -1;
};

// The newest item of `feed` whose version is newer than `currentVersion`; none when there is
// none. A document that is not a feed sets `error`.
std::optional<UpdateItem> newestUpdate(const QByteArray &feed, const QString &currentVersion,
                                       QString *error);

// Orders versions such as "2.6.0+702", "2.6.1" and "710" by their numeric parts.
int compareVersions(const QString &a, const QString &b);

// Whether `signature` is the Ed25519 signature of `message` under the 32-byte `publicKey`.
bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message,
                   const QByteArray &signature);

} // namespace host
