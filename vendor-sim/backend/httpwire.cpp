/*
 * Reads HTTP/1.1 requests out of a byte buffer and writes replies to a TLS socket, bending them
 * where a fault asks for it. A caller feeds readRequest() a growing buffer until the request is
 * complete, takes a fault with takeFault(), and hands the response to writeReply(), which sends
 * short bodies at once and long, streamed or stalled ones through pumpBody(). The pump lives on as
 * a signal connection of the socket after writeReply() has returned.
 */
#include "vendor-sim/backend/httpwire.h"

#include <QFile>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>

namespace vendorsim {

namespace {

constexpr qsizetype maxHeaderBytes = 64 * 1024;
// How far the stand-in writes ahead of what the socket has sent.
constexpr qint64 streamAhead = 256 * 1024;

// Bytes [offset, offset + count) of a streamed JSON body of `total` bytes.
QByteArray streamedBytes(qint64 total, qint64 offset, qint64 count) {
    static const QByteArray head = R"({"data":")";
    static const QByteArray tail = R"("})";
    QByteArray bytes(count, 'x');
    // The head takes 9 bytes and the tail 2, so a total below 11 has no room for both and stays
    // plain filler.
    if (total < head.size() + tail.size())
        return bytes;
    for (qint64 i = offset; i < std::min<qint64>(offset + count, head.size()); ++i)
        bytes[i - offset] = head[i];
    // Here i counts in the whole body. With total 20 and a piece of 4 bytes at offset 16, i runs
    // over 18 and 19 and fills bytes[2] and bytes[3] with the tail.
    for (qint64 i = std::max(offset, total - tail.size()); i < offset + count; ++i)
        bytes[i - offset] = tail[i - (total - tail.size())];
    return bytes;
}

// Writes a body piece by piece as the socket drains, up to `limit` bytes of `total`; closes the
// connection after the last byte unless `keepOpen`, and keeps it open when the limit stops it
// first.
void pumpBody(QSslSocket *target, std::function<QByteArray(qint64, qint64)> piece, qint64 total,
              qint64 limit, bool keepOpen = false) {
    QPointer<QSslSocket> socket(target);
    // Shared, because connect() stores a copy of the lambda and both copies must advance the same
    // count.
    auto sent = std::make_shared<qint64>(0);
    auto pump = [socket, piece = std::move(piece), total, limit, keepOpen, sent] {
        if (!socket || *sent == total)
            return;
        // Tops the queue up in pieces of at most 64 KB until it holds 256 KB or the limit is
        // reached; the next encryptedBytesWritten resumes it.
        while (*sent < limit && socket->bytesToWrite() < streamAhead) {
            const qint64 count = std::min<qint64>(64 * 1024, limit - *sent);
            socket->write(piece(*sent, count));
            *sent += count;
        }
        // The socket sends what it holds before it closes.
        if (*sent == total && !keepOpen)
            socket->disconnectFromHost();
    };
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, pump);
    pump();
}

} // namespace

std::optional<QSslConfiguration> serverTlsConfiguration(const QString &certificatePath,
                                                        const QString &privateKeyPath,
                                                        QString &error) {
    QFile certificateFile(certificatePath);
    QFile keyFile(privateKeyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the server certificate or key");
        return std::nullopt;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll());
    const QByteArray keyPem = keyFile.readAll();
    // QSslKey must be told the algorithm, so EC is tried first and RSA if that gives a null key.
    QSslKey key(keyPem, QSsl::Ec);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Rsa);
    if (chain.isEmpty() || key.isNull()) {
        error = QStringLiteral("the server certificate or key does not parse");
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

// Parses from the start of the buffer on each call and consumes nothing. A result neither
// malformed nor complete means that more bytes are needed.
RequestRead readRequest(const QByteArray &buffer, qint64 maxBody) {
    RequestRead read;
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (buffer.size() > maxHeaderBytes)
            read.state = RequestRead::State::malformed;
        return read;
    }
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 3) {
        read.state = RequestRead::State::malformed;
        return read;
    }
    JournalEntry &request = read.request;
    request.method = requestLine[0];
    const QByteArray target = requestLine[1];
    const qsizetype question = target.indexOf('?');
    // The query is cut off before decoding, so an encoded question mark (%3F) stays part of the
    // path. The query itself stays encoded.
    request.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
    request.query = question < 0 ? QString() : QString::fromLatin1(target.mid(question + 1));
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    if (contentLength < 0 || contentLength > maxBody) {
        read.state = RequestRead::State::malformed;
        return read;
    }
    // The 4 covers the two CRLFs that end the header: with headerEnd at 60 and a length of 10, the
    // request is complete at 74 bytes.
    if (buffer.size() < headerEnd + 4 + contentLength)
        return read;
    request.body = buffer.mid(headerEnd + 4, contentLength);
    read.state = RequestRead::State::complete;
    read.length = headerEnd + 4 + contentLength;
    return read;
}

bool keepsConnection(const JournalEntry &request) {
    // Without the header the connection persists, as is the default in HTTP/1.1.
    const std::optional<QByteArray> connection = request.header("connection");
    return !connection || connection->trimmed().compare("close", Qt::CaseInsensitive) != 0;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

std::optional<Fault> takeFault(QMap<QString, Fault> &faults, const QString &path) {
    const auto it = faults.find(path);
    if (it == faults.end())
        return std::nullopt;
    // Copied before the count drops, since the entry may be erased. With times at 2 the fault is
    // returned twice and then gone; at 0 it stays until it is cleared.
    Fault fault = *it;
    if (it->times > 0 && --it->times == 0)
        faults.erase(it);
    return fault;
}

QByteArray responseHead(const HttpResponse &response, std::optional<qint64> contentLength,
                        bool keepAlive) {
    // No given length means the body's size; a negative one leaves the header out, so the client
    // has to read until the connection closes.
    const qint64 length = contentLength.value_or(response.body.size());
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " +
                      reasonPhrase(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    if (length >= 0)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

HttpResponse faultResponse(const Fault &fault) {
    HttpResponse response;
    response.status = fault.status.value_or(200);
    response.contentType = fault.contentType;
    response.body = fault.body.value_or(QByteArray());
    response.headers = fault.headers;
    return response;
}

// Returns true when the connection stays open for another request; for a long body that can be
// before the last bytes are sent.
bool writeReply(QSslSocket *socket, const HttpResponse &response, const std::optional<Fault> &fault,
                bool isHead, bool keepAlive) {
    const bool streamed = fault && fault->streamedBodyBytes;
    const qint64 total = streamed ? *fault->streamedBodyBytes : response.body.size();
    const bool announce = !fault || fault->announceLength;
    // A stall point beyond the body is capped at its size and so has no effect. With 1000 bytes
    // and a stall after 300, the header announces 1000, 300 are sent and the connection stays
    // open.
    const qint64 limit =
        fault && fault->stallAfterBodyBytes ? std::min(total, *fault->stallAfterBodyBytes) : total;
    // A reply that hides its length, stalls or is streamed rules reuse out, and so does HEAD, even
    // if the caller asked for keep-alive.
    const bool stays = keepAlive && announce && !isHead && !streamed && limit == total &&
                       !(fault && fault->stallAfterHeaders);
    socket->write(responseHead(response, announce ? total : -1, stays));
    // Comes before the HEAD check, so a HEAD request stalls as well.
    if (fault && fault->stallAfterHeaders) {
        socket->flush();
        return false;
    }
    if (isHead) {
        socket->flush();
        socket->disconnectFromHost();
        return false;
    }
    // A long body is encrypted piece by piece as the socket drains, so that the stand-in does not
    // hold the event loop it may share with the client under test.
    if (!streamed && limit == total && total > streamAhead) {
        // The copy shares the data and keeps it alive for the pump, which can outlive the caller's
        // response.
        const QByteArray body = response.body;
        pumpBody(
            socket, [body](qint64 offset, qint64 count) { return body.mid(offset, count); }, total,
            limit, stays);
        return stays;
    }
    if (!streamed && limit == total) {
        socket->write(response.body);
        socket->flush();
        if (stays)
            return true;
        socket->disconnectFromHost();
        return false;
    }
    // The size comes from the fault, not from response.body, and the bytes are made piece by
    // piece, so a huge body takes little memory.
    if (streamed) {
        pumpBody(
            socket,
            [total](qint64 offset, qint64 count) { return streamedBytes(total, offset, count); },
            total, limit);
    } else {
        // What is left is a stored body that stalls: the limit is below the total, so the pump
        // stops without closing.
        const QByteArray body = response.body;
        pumpBody(
            socket, [body](qint64 offset, qint64 count) { return body.mid(offset, count); }, total,
            limit);
    }
    return false;
}

} // namespace vendorsim
