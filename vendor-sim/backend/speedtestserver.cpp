/*
 * Serves paced downloads and uploads, sized files and a fixed probe answer over TLS, and counts
 * connections on a plain TCP port. Each TLS socket gets one shared Connection whose stage tells
 * the socket and timer callbacks whether they still have work. onReadable collects and journals
 * the request, start chooses the answer, and startBody, sendBody, readBody or finish carry it out.
 * Pacing compares the bytes done with rate times elapsed time, so a late timer tick is made up by
 * the next one. A connection handles a single request.
 */
#include "vendor-sim/backend/speedtestserver.h"

#include "vendor-sim/backend/httpwire.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace vendorsim {

namespace {

using nlohmann::ordered_json;

const QString transferPath = QStringLiteral("/speedtest/v2");
const QString probePath = QStringLiteral("/upstreams");
const QString filesPrefix = QStringLiteral("/files/");
// Bounds the memory one journal entry takes, since a streamed upload has no size limit.
constexpr qint64 keptUploadBytes = 4096;
// What may wait in the socket's own buffer ahead of the pacing: small against a second of the
// slowest rate, so the bytes leave when they are due.
constexpr qint64 maxQueuedBytes = 64 * 1024;
// Used for the socket's read buffer, for one read of an upload and for the block of zeros that
// downloads are cut from.
constexpr qint64 readChunkBytes = 16 * 1024;

// Bytes per millisecond of a rate in megabits per second.
double bytesPerMs(double mbps) {
    // 8 Mbit/s gives 8,000,000 / 8 / 1000 = 1000 bytes per millisecond; 0 stays 0, which the
    // pacing takes as no limit.
    return mbps * 1'000'000.0 / 8.0 / 1000.0;
}

// A negative length leaves Content-Length out; the client then knows the end of the body only by
// the close of the connection.
QByteArray streamHead(qint64 length) {
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (length >= 0)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

} // namespace

// Lives as long as a signal or timer callback holds its shared pointer. Socket and timer are
// QPointers because Qt may delete them first, so the callbacks test for null.
struct SpeedTestServer::Connection {
    enum class Stage { head, sending, reading, done };
    QPointer<QSslSocket> socket;
    bool probeListener = false;
    QByteArray buffer;
    Stage stage = Stage::head;
    JournalEntry request;
    // An index, not a pointer, because the journal may reallocate; it counts only while
    // journalGeneration matches the server's.
    qsizetype journalIndex = -1;
    quint64 journalGeneration = 0;
    qint64 total = 0;
    qint64 done = 0;
    double rate = 0; // bytes per millisecond, 0 unpaced
    QElapsedTimer clock;
    QPointer<QTimer> timer;
    std::optional<Fault> fault;
};

SpeedTestServer::SpeedTestServer(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)) {}

SpeedTestServer::~SpeedTestServer() = default;

// Opens the transfer, probe and latency ports in this order and stops at the first failure with
// its reason in m_error. A port option of 0 lets the system choose; the port getters then report
// the real number.
bool SpeedTestServer::listen() {
    const std::optional<QSslConfiguration> tls =
        serverTlsConfiguration(m_options.certificatePath, m_options.privateKeyPath, m_error);
    if (!tls)
        return false;
    auto makeServer = [&](quint16 port) -> std::unique_ptr<QSslServer> {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*tls);
        QSslServer *raw = server.get();
        // QSslServer queues a socket once its TLS handshake is done, and this signal follows that;
        // newConnection would come too early. The raw pointer stays valid when the unique_ptr
        // moves into its member, and tells accept which listener called.
        connect(raw, &QTcpServer::pendingConnectionAvailable, this, [this, raw] { accept(raw); });
        if (!server->listen(m_options.address, port)) {
            m_error = server->errorString();
            return nullptr;
        }
        return server;
    };
    m_server = makeServer(m_options.port);
    if (!m_server)
        return false;
    m_probeServer = makeServer(m_options.probePort);
    if (!m_probeServer)
        return false;

    m_pingServer = std::make_unique<QTcpServer>();
    connect(m_pingServer.get(), &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *socket = m_pingServer->nextPendingConnection()) {
            ++m_pingConnections;
            socket->close();
            socket->deleteLater();
        }
    });
    if (!m_pingServer->listen(m_options.address, m_options.pingPort)) {
        m_error = m_pingServer->errorString();
        return false;
    }
    return true;
}

quint16 SpeedTestServer::port() const {
    return m_server ? m_server->serverPort() : 0;
}

quint16 SpeedTestServer::probePort() const {
    return m_probeServer ? m_probeServer->serverPort() : 0;
}

quint16 SpeedTestServer::pingPort() const {
    return m_pingServer ? m_pingServer->serverPort() : 0;
}

// Needs a successful listen() first, as the port is 0 before it. A "?" in the path would be
// percent-encoded, so a query has to be set on the returned QUrl.
QUrl SpeedTestServer::url(const QString &path) const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(m_options.address.toString());
    url.setPort(port());
    url.setPath(path);
    return url;
}

// A later fault for the same path replaces the earlier one.
void SpeedTestServer::setFault(const QString &path, Fault fault) {
    m_faults.insert(path, std::move(fault));
}

// Raising the generation cuts open connections off from the new journal. Example: an upload
// entered at index 0 runs on after the clear and a new request also gets index 0; only the
// generation keeps the old upload's bytes out of that entry.
void SpeedTestServer::clearJournal() {
    m_journal.clear();
    m_lastUploadBytes = 0;
    ++m_journalGeneration;
}

// Requests that met a fault count too, since they are journalled before the fault is applied.
int SpeedTestServer::requestCount(const QString &path) const {
    return int(std::count_if(m_journal.cbegin(), m_journal.cend(),
                             [&](const JournalEntry &entry) { return entry.path == path; }));
}

void SpeedTestServer::accept(QSslServer *server) {
    while (auto *socket = qobject_cast<QSslSocket *>(server->nextPendingConnection())) {
        socket->setParent(this);
        // A small window keeps an upload's bytes with the client until the pacing reads them.
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                m_uploadReceiveBuffer);
        // Without this limit Qt would read ahead into its own memory as fast as bytes arrive, and
        // the client would never feel the paced reading.
        socket->setReadBufferSize(readChunkBytes);
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connection->probeListener = server == m_probeServer.get();
        // The callback's copy of the shared pointer keeps the Connection alive; the Connection
        // refers to the socket only weakly, so no ownership cycle forms.
        connect(socket, &QSslSocket::readyRead, this,
                [this, connection] { onReadable(connection); });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QAbstractSocket::errorOccurred, socket,
                [socket] { socket->deleteLater(); });
    }
}

// Runs again for each batch of bytes until the head is complete, then enters the request in the
// journal and passes it to start. In the reading stage it only wakes readBody.
void SpeedTestServer::onReadable(const std::shared_ptr<Connection> &connection) {
    QSslSocket *socket = connection->socket;
    if (!socket)
        return;
    if (connection->stage == Connection::Stage::reading) {
        readBody(connection);
        return;
    }
    if (connection->stage != Connection::Stage::head)
        return;
    connection->buffer += socket->readAll();
    const qsizetype headEnd = connection->buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // A head that has not ended within 64 KiB is reset, so the buffer cannot grow without
        // bound.
        if (connection->buffer.size() > 64 * 1024)
            socket->abort();
        return;
    }
    // The head alone: a streamed upload's body is read at the paced rate, not buffered here, so
    // its size has no bound of its own.
    RequestRead read =
        readRequest(connection->buffer.left(headEnd + 4), std::numeric_limits<qint64>::max());
    if (read.state == RequestRead::State::malformed) {
        socket->abort();
        return;
    }
    JournalEntry request = std::move(read.request);
    request.peerAddress = socket->peerAddress();
    const qint64 length = request.header("content-length").value_or("0").toLongLong();
    const bool streamedUpload = request.method == "POST" && request.path == transferPath;
    if (!streamedUpload) {
        // Small bodies (the probe) arrive whole before the answer.
        read = readRequest(connection->buffer);
        if (read.state == RequestRead::State::malformed) {
            socket->abort();
            return;
        }
        // The buffer is left as it is, and the next readyRead parses head and body again from the
        // start; nothing is journalled until then.
        if (read.state != RequestRead::State::complete)
            return;
        request.body = read.request.body;
    }
    // Body bytes that came along with an upload's head stay in the buffer for readBody. With 1000
    // bytes received and a head of 200, 800 remain.
    connection->buffer.remove(0, headEnd + 4);
    if (!streamedUpload)
        connection->buffer.clear();
    // A missing, negative or non-numeric length ends up as 0, which readBody takes as an upload
    // already complete.
    connection->total = std::max<qint64>(0, length);
    connection->request = request;
    connection->journalIndex = m_journal.size();
    connection->journalGeneration = m_journalGeneration;
    m_journal.append(request);
    // Set before the fault's delay, so that bytes arriving meanwhile do not start the request
    // twice; start moves the stage on if a body follows.
    connection->stage = Connection::Stage::done;

    connection->fault = takeFault(m_faults, request.path);
    if (connection->fault && connection->fault->delay.count() > 0) {
        // With the socket as context, the delayed start is cancelled if the socket is deleted
        // first.
        QTimer::singleShot(connection->fault->delay, socket,
                           [this, connection] { start(connection); });
        return;
    }
    start(connection);
}

// Tries a fault first, then the probe listener, then the transfer and file paths. Of a fault's
// fields, a drop wins over a status and a status over a stall; a fault with only a delay goes on
// to the normal answer.
void SpeedTestServer::start(const std::shared_ptr<Connection> &connection) {
    QSslSocket *socket = connection->socket;
    if (!socket)
        return;
    const JournalEntry &request = connection->request;
    const std::optional<Fault> &fault = connection->fault;
    if (fault && fault->dropConnection) {
        socket->abort();
        return;
    }
    if (fault && fault->status) {
        HttpResponse response;
        response.status = *fault->status;
        response.contentType = fault->contentType;
        response.body = fault->body.value_or(QByteArray());
        finish(connection, response);
        return;
    }
    if (fault && fault->stallAfterHeaders) {
        // Announces 1 MiB and sends none of it. The stage stays done and no timer runs, so the
        // connection is simply left open.
        socket->write(streamHead(1024 * 1024));
        return;
    }

    const bool onProbe = connection->probeListener;
    // The two TLS ports do not share paths: a transfer asked for here gets 404, as does the probe
    // path on the transfer port.
    if (onProbe) {
        if (request.method == "POST" && request.path == probePath) {
            finish(connection, probeAnswer());
            return;
        }
        finish(connection, HttpResponse{404, "application/json", "{}", {}});
        return;
    }

    qint64 bodyBytes = -1;
    double rate = bytesPerMs(m_downloadMbps);
    if (request.method == "GET" && request.path == transferPath) {
        // A missing or negative size gives an empty body with Content-Length 0.
        bodyBytes = std::max<qint64>(
            0, request.queryValue(QStringLiteral("download_file_size")).value_or("0").toLongLong());
        if (!request.queryValue(QStringLiteral("router_name")).value_or(QString()).isEmpty())
            rate = bytesPerMs(m_acceleratedMbps);
    } else if (request.method == "GET" && request.path.startsWith(filesPrefix)) {
        // Has to come before the number is parsed, as "unsized" is no number and would end in 404.
        if (request.path == QLatin1String(unsizedFilePath)) {
            bodyBytes = unsizedFileBytes;
        } else {
            bool ok = false;
            bodyBytes = request.path.mid(filesPrefix.size()).toLongLong(&ok);
            if (!ok || bodyBytes < 0) {
                finish(connection, HttpResponse{404, "application/json", "{}", {}});
                return;
            }
        }
    } else if (request.method == "POST" && request.path == transferPath) {
        connection->stage = Connection::Stage::reading;
        connection->rate = bytesPerMs(m_uploadMbps);
        connection->done = 0;
        connection->clock.start();
        // readyRead alone is not enough: once the read buffer is full no new signal comes, so the
        // timer resumes reading when the rate allows more. As a child of the socket it goes away
        // with it.
        auto *timer = new QTimer(socket);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(2);
        connect(timer, &QTimer::timeout, this, [this, connection] { readBody(connection); });
        connection->timer = timer;
        timer->start();
        // Takes the bytes that came with the head, and ends an upload of length 0, for which no
        // further data would arrive. The timer is stored beforehand so that readBody can stop it.
        readBody(connection);
        return;
    } else {
        finish(connection, HttpResponse{404, "application/json", "{}", {}});
        return;
    }

    if (m_endlessBodies)
        startBody(connection, -1, false, rate);
    else
        startBody(connection, bodyBytes, request.path != QLatin1String(unsizedFilePath), rate);
}

// Also called by readBody to answer an upload in endless mode, which is why an older timer is
// removed and the counters and clock start afresh.
void SpeedTestServer::startBody(const std::shared_ptr<Connection> &connection, qint64 bodyBytes,
                                bool announced, double rate) {
    QSslSocket *socket = connection->socket;
    if (connection->timer)
        connection->timer->deleteLater();
    socket->write(streamHead(announced ? bodyBytes : -1));
    connection->stage = Connection::Stage::sending;
    // The largest qint64 stands for a body without end, so sendBody needs no separate case.
    connection->total = bodyBytes < 0 ? std::numeric_limits<qint64>::max() : bodyBytes;
    connection->done = 0;
    connection->rate = rate;
    connection->clock.start();
    auto *timer = new QTimer(socket);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(2);
    connect(timer, &QTimer::timeout, this, [this, connection] { sendBody(connection); });
    // Refills the queue as soon as bytes have left. With the timer alone, 64 KiB per 2 ms would
    // hold an unpaced body to about 32 MB/s.
    connect(socket, &QSslSocket::encryptedBytesWritten, timer,
            [this, connection] { sendBody(connection); });
    connection->timer = timer;
    timer->start();
    sendBody(connection);
}

// Writes the smallest of three amounts: what is left of the body, what the rate allows by now, and
// the room in the socket's queue. If that is zero or less, nothing is written until the next call.
void SpeedTestServer::sendBody(const std::shared_ptr<Connection> &connection) {
    QSslSocket *socket = connection->socket;
    if (!socket || connection->stage != Connection::Stage::sending)
        return;
    static const QByteArray zeros(readChunkBytes, '\0');
    qint64 due = connection->total - connection->done;
    if (connection->rate > 0) {
        const double elapsedMs = double(connection->clock.nsecsElapsed()) / 1e6;
        // At 1000 bytes per millisecond, 50,000 bytes are due after 50 ms; with 48,000 already
        // sent, 2,000 go out now.
        due = std::min(due, qint64(connection->rate * elapsedMs) - connection->done);
    }
    due = std::min(due, maxQueuedBytes - socket->bytesToWrite());
    if (m_dropAfterBytes >= 0) {
        // The bytes up to the limit leave in one call and the reset comes in a later one. A body
        // shorter than the limit ends normally.
        if (connection->done >= m_dropAfterBytes) {
            connection->stage = Connection::Stage::done;
            socket->flush();
            socket->abort();
            return;
        }
        due = std::min(due, m_dropAfterBytes - connection->done);
    }
    while (due > 0) {
        const qint64 piece = std::min<qint64>(due, zeros.size());
        socket->write(zeros.constData(), piece);
        connection->done += piece;
        due -= piece;
    }
    if (connection->done >= connection->total) {
        // The stage changes before flush, because flush may signal written bytes and so call
        // sendBody again. disconnectFromHost still sends what is queued before it closes.
        connection->stage = Connection::Stage::done;
        if (connection->timer)
            connection->timer->stop();
        socket->flush();
        socket->disconnectFromHost();
    }
}

// The receiving twin of sendBody, run by the timer and by readyRead. Bytes not yet due are left in
// the socket, which fills the buffers and slows the client down.
void SpeedTestServer::readBody(const std::shared_ptr<Connection> &connection) {
    QSslSocket *socket = connection->socket;
    if (!socket || connection->stage != Connection::Stage::reading)
        return;
    qint64 allowed = connection->total - connection->done;
    if (connection->rate > 0) {
        const double elapsedMs = double(connection->clock.nsecsElapsed()) / 1e6;
        allowed = std::min(allowed, qint64(connection->rate * elapsedMs) - connection->done);
    }
    // Without a valid entry the bytes are still read and counted, so a client whose upload
    // outlives its journal gets its answer.
    const bool journalled = connection->journalGeneration == m_journalGeneration &&
                            connection->journalIndex >= 0 &&
                            connection->journalIndex < m_journal.size();
    auto keep = [&](const QByteArray &bytes) {
        if (!journalled)
            return;
        QByteArray &kept = m_journal[connection->journalIndex].body;
        // With 4000 bytes kept and 500 arriving, only the first 96 are added.
        if (kept.size() < keptUploadBytes)
            kept += bytes.left(keptUploadBytes - kept.size());
    };
    while (allowed > 0) {
        QByteArray bytes;
        // These bytes arrived before those in the socket, so they must be used up first to keep
        // the body in order.
        if (!connection->buffer.isEmpty()) {
            bytes = connection->buffer.left(allowed);
            connection->buffer.remove(0, bytes.size());
        } else {
            bytes = socket->read(std::min(allowed, readChunkBytes));
        }
        // Nothing has arrived yet; a later signal or tick goes on from done.
        if (bytes.isEmpty())
            break;
        keep(bytes);
        connection->done += bytes.size();
        allowed -= bytes.size();
    }
    if (connection->done >= connection->total) {
        if (journalled)
            m_lastUploadBytes = connection->done;
        if (connection->timer)
            connection->timer->stop();
        if (m_endlessBodies)
            startBody(connection, -1, false, bytesPerMs(m_downloadMbps));
        else
            finish(connection, HttpResponse{200, "application/json", R"({"code":0})", {}});
    }
}

// Sends a whole small answer and closes. The stage is set first, so callbacks that still fire find
// nothing to do.
void SpeedTestServer::finish(const std::shared_ptr<Connection> &connection,
                             const HttpResponse &response) {
    connection->stage = Connection::Stage::done;
    QSslSocket *socket = connection->socket;
    if (!socket)
        return;
    socket->write(responseHead(response));
    socket->write(response.body);
    socket->flush();
    socket->disconnectFromHost();
}

// ordered_json writes the keys in the order they are added here. Status and content type are left
// at the defaults of HttpResponse.
HttpResponse SpeedTestServer::probeAnswer() const {
    ordered_json upstream = ordered_json::object();
    upstream["name"] = "";
    upstream["packet_loss"] = 0;
    upstream["rtt"] = m_probeRtt;
    upstream["reachable"] = true;
    ordered_json answer = ordered_json::object();
    answer["code"] = 0;
    answer["error"] = "";
    answer["local_id"] = "";
    answer["router_name"] = "";
    answer["upstream"] = ordered_json::array({upstream});
    answer["upstream_stats"] = ordered_json::array();
    HttpResponse response;
    response.body = QByteArray::fromStdString(answer.dump());
    return response;
}

} // namespace vendorsim
