#pragma once

// Tokens a backend, or a damaged file, could hand the client: sent as they are in the x-token
// header, each would write header lines or a whole request of its own, or outgrow what a server
// reads. The stand-in takes any of them as a session (under the part it reads back from the header
// too), so a client that sends one unchecked stays signed in and the journal shows what it wrote.

#include "vendor-sim/backend/backendserver.h"

#include <QString>
#include <QTest>

namespace hostiletokens {

inline QString sessionPart() {
    return QStringLiteral("hostile-session-token");
}

// Which adoption path the rows are for.
enum class Path {
    // A reply's record, or the service token: any JSON text.
    replyRecord,
    // A reply header (New-Token): it cannot hold a line break, which ends the header there, nor
    // pass the HTTP stack's bound on one header field, which fails the reply; a header without a
    // value reaches the client as no header.
    replyHeader,
    // The stored account, where an empty token is a record without a session.
    storedFile,
};

// The column "token" with a row for each hostile token the path can carry.
inline void addRows(Path path) {
    QTest::addColumn<QString>("token");
    const QString session = sessionPart();
    if (path != Path::replyHeader) {
        QTest::newRow("CR LF and a header") << session + QStringLiteral("\r\nX-Evil: injected");
        QTest::newRow("CR LF CR LF and a request")
            << session + QStringLiteral("\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "X-Smuggled: yes");
    }
    QTest::newRow("NUL") << session + QChar(u'\0') + QStringLiteral("rest");
    QTest::newRow("space") << session + QStringLiteral(" rest");
    QTest::newRow("tab") << session + QStringLiteral("\trest");
    QTest::newRow("8,193 bytes") << QString(8193, u'a');
    if (path == Path::replyRecord)
        QTest::newRow("empty") << QString(QLatin1String(""));
    if (path == Path::replyHeader)
        QTest::newRow("64 KiB") << QString(64 * 1024, u'a');
    else
        QTest::newRow("5 MB") << QString(5 * 1024 * 1024, u'a');
}

// What of the stand-in's journal the token wrote, or "" when nothing: a header or request the
// client never sends, a header value that is the token, or a request head the stand-in refused
// unread (one over 64 KiB).
inline QString writtenByToken(const vendorsim::BackendServer &server, const QString &token) {
    if (server.malformedRequests() > 0)
        return QStringLiteral("%1 request heads refused unread").arg(server.malformedRequests());
    const QByteArray bytes = token.toUtf8();
    for (const vendorsim::JournalEntry &entry : server.journal()) {
        if (entry.path == QLatin1String("/smuggled"))
            return QStringLiteral("a smuggled request");
        for (const auto &[name, value] : entry.headers) {
            if (name.compare("X-Evil", Qt::CaseInsensitive) == 0 ||
                name.compare("X-Smuggled", Qt::CaseInsensitive) == 0)
                return QStringLiteral("the header ") + QString::fromLatin1(name) +
                       QStringLiteral(" on ") + entry.path;
            if (!bytes.isEmpty() && value == bytes)
                return QStringLiteral("the token as the header ") + QString::fromLatin1(name) +
                       QStringLiteral(" on ") + entry.path;
        }
    }
    return {};
}

// Whether a log entry holds the token, or the session part every other row begins with.
inline bool logCarries(const QStringList &entries, const QString &token) {
    for (const QString &entry : entries) {
        if (entry.contains(sessionPart()) || (!token.isEmpty() && entry.contains(token)))
            return true;
    }
    return false;
}

} // namespace hostiletokens
