/*
 * Picks the newest applicable release from an RSS update feed and checks Ed25519 signatures.
 * newestUpdate streams through the XML, gathers one item at a time and keeps the best by
 * compareVersions. It decodes an item's signature but does not check it; verifyEd25519 is a
 * separate step that takes the key, message and signature from its caller. The functions share no
 * mutable state.
 */
#include "host/plugins/updatefeed.h"

#include <QList>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <openssl/evp.h>

#include <memory>

namespace host {

namespace {

// Takes each run of digits and ignores what lies between: "v1.2-rc3" gives 1, 2, 3. A run too
// large for 64 bits converts to 0.
QList<qulonglong> numericParts(const QString &version) {
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QList<qulonglong> parts;
    auto it = digits.globalMatch(version);
    while (it.hasNext())
        parts << it.next().captured().toULongLong();
    return parts;
}

} // namespace

// Numbers are compared, not text, so "1.10" is newer than "1.9". The shorter list is padded with
// zeros, which makes "1.2" equal to "1.2.0".
int compareVersions(const QString &a, const QString &b) {
    const QList<qulonglong> left = numericParts(a);
    const QList<qulonglong> right = numericParts(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qulonglong l = i < left.size() ? left[i] : 0;
        const qulonglong r = i < right.size() ? right[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

// An empty result has two meanings: nothing newer, or an unreadable feed. Only the second writes
// to error, which may be null, so a caller has to pass in a cleared string to tell them apart.
std::optional<UpdateItem> newestUpdate(const QByteArray &feed, const QString &currentVersion,
                                       QString *error) {
    QXmlStreamReader xml(feed);
    std::optional<UpdateItem> newest;
    // Holds a value only between an item's start and end tags, which keeps the channel's own title
    // out of the result.
    std::optional<UpdateItem> item;
    bool sawFeed = false;
    QString element;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // name() is the local name without its namespace prefix, so a prefixed tag matches as
            // well as a plain one.
            const QStringView name = xml.name();
            if (name == QLatin1String("rss") || name == QLatin1String("channel"))
                sawFeed = true;
            if (name == QLatin1String("item")) {
                item = UpdateItem{};
            } else if (item && name == QLatin1String("enclosure")) {
                const auto attributes = xml.attributes();
                for (const auto &attribute : attributes) {
                    const QStringView key = attribute.name();
                    const QString value = attribute.value().toString();
                    // The version attributes only fill gaps, while the text of a child element is
                    // assigned unconditionally further down. The element therefore wins whether it
                    // stands before or after the enclosure.
                    if (key == QLatin1String("url"))
                        item->url = QUrl(value);
                    else if (key == QLatin1String("version") && item->version.isEmpty())
                        item->version = value;
                    else if (key == QLatin1String("shortVersionString") &&
                             item->shortVersion.isEmpty())
                        item->shortVersion = value;
                    else if (key == QLatin1String("edSignature"))
                        item->edSignature = QByteArray::fromBase64(value.toLatin1());
                    else if (key == QLatin1String("length"))
                        item->length = value.toLongLong();
                }
            } else if (item) {
                element = name.toString();
            }
        } else if (xml.isCharacters() && item && !xml.isWhitespace()) {
            const QString text = xml.text().toString().trimmed();
            if (element == QLatin1String("title"))
                item->title = text;
            else if (element == QLatin1String("version"))
                item->version = text;
            else if (element == QLatin1String("shortVersionString"))
                item->shortVersion = text;
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("item") && item) {
                // An item lacking a valid URL or a version cannot be offered and is dropped
                // without failing the feed.
                const bool usable = item->url.isValid() && !item->version.isEmpty();
                // Both comparisons are strict, so of two equal versions the first is kept. With
                // 1.2 installed and items 1.3, 1.5 and 1.4, the result is 1.5 whatever their
                // order.
                if (usable && compareVersions(item->version, currentVersion) > 0 &&
                    (!newest || compareVersions(item->version, newest->version) > 0))
                    newest = item;
                item.reset();
            }
            // Forgetting the element at its end tag keeps stray text between tags from overwriting
            // a field.
            element.clear();
        }
    }
    // An XML error also ends the loop above. A candidate found before the damage is discarded, so
    // a truncated feed yields no update.
    if (xml.hasError() || !sawFeed) {
        if (error)
            *error = xml.hasError() ? xml.errorString() : QStringLiteral("not an update feed");
        return std::nullopt;
    }
    return newest;
}

bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message,
                   const QByteArray &signature) {
    // This must come first: the key call below reads exactly 32 bytes whatever the array holds. An
    // Ed25519 signature is 64 raw bytes, so text still in base64 fails here.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                    32),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing. For the same reason
    // OpenSSL takes the message in one call and not in pieces.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // OpenSSL returns 1 for a match, and 0 or a negative value otherwise. Comparing with 1
    // matters, since a negative error code would convert to true.
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char *>(signature.constData()),
                            std::size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.constData()),
                            std::size_t(message.size())) == 1;
}

} // namespace host
