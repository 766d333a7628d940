#pragma once

#include "vendor-sim/backend/backendserver.h"

#include <QByteArray>
#include <QMap>
#include <QSslConfiguration>
#include <QString>

#include <optional>

class QSslSocket;

namespace vendorsim {

// What the stand-in servers share of HTTP over TLS: the server side of the handshake and the
// reading of one request.

// The TLS configuration of a server with the certificate chain and key in these PEM files; none
// with the reason in `error` when they cannot be read or parsed.
[[nodiscard]] std::optional<QSslConfiguration>
serverTlsConfiguration(const QString &certificatePath, const QString &privateKeyPath,
                       QString &error);

// How far a connection's bytes go towards one request.
struct RequestRead {
    enum class State { incomplete, complete, malformed } state = State::incomplete;
    // With complete: the request, its body included (multipart parts are left to the caller).
    JournalEntry request;
    // With complete: how many of the bytes the request took; the rest belongs to the next one.
    qsizetype length = 0;
};

// The largest body a stand-in takes into memory.
inline constexpr qint64 maxBufferedBodyBytes = 64 * 1024 * 1024;

// Reads one request from the bytes received so far: incomplete until the head and the body its
// Content-Length announces are there; malformed for a head too large, a body above `maxBody` or a
// request line that does not parse.
[[nodiscard]] RequestRead readRequest(const QByteArray &buffer,
                                      qint64 maxBody = maxBufferedBodyBytes);

// "OK", "Not Found" and the others the stand-ins answer with; "Status" for any other code.
[[nodiscard]] QByteArray reasonPhrase(int status);

// The fault set for `path`, counted down by one use and dropped after its last.
[[nodiscard]] std::optional<Fault> takeFault(QMap<QString, Fault> &faults, const QString &path);

// Whether the client lets the connection serve further requests after this one, as HTTP/1.1
// does unless it asks for "Connection: close".
[[nodiscard]] bool keepsConnection(const JournalEntry &request);

// The status line and headers of a reply, up to the blank line; the Content-Length is
// `contentLength` when given, none when it is negative. The reply closes the connection unless
// `keepAlive`.
[[nodiscard]] QByteArray responseHead(const HttpResponse &response,
                                      std::optional<qint64> contentLength = std::nullopt,
                                      bool keepAlive = false);

// The answer a fault with a status puts in place of the endpoint's own.
[[nodiscard]] HttpResponse faultResponse(const Fault &fault);

// Writes the reply as `fault` shapes it (plainly without one): the head, the body unless the
// request was a HEAD, then the connection closes. A stall keeps the connection open after the
// head or after the first body bytes; a streamed body is made while the socket drains. A plain
// reply to a request that keeps its connection (`keepAlive`) leaves the connection open for the
// next request, as the backend does; answers whether it did.
bool writeReply(QSslSocket *socket, const HttpResponse &response, const std::optional<Fault> &fault,
                bool isHead, bool keepAlive = false);

} // namespace vendorsim
