/*
 * Runs a websocket endpoint in two stages: a TLS server accepts the connection and looks at its
 * opening request, and a websocket server that never listens itself takes over the connections let
 * through. A socket goes from onEncrypted to onHandshakeBytes, which journals the request and then
 * refuses it, leaves it hanging or hands it on; onClientOpened picks up the finished websocket.
 * The lists hold guarded pointers, so a deleted connection reads as null and each loop checks for
 * that. The raw sockets stay listed beside the websockets because trickling, dropping and muting
 * work below the websocket layer. Nothing is accepted before listen() succeeds.
 */
#include "vendor-sim/backend/pushserver.h"

#include "vendor-sim/backend/backendserver.h"

#include "vendor-sim/backend/httpwire.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

namespace vendorsim {

namespace {

// Larger opening requests are not websocket handshakes of ours.
constexpr qsizetype maxHandshakeBytes = 16 * 1024;

// How many frames of a trickled message go out together.
constexpr int framesPerTick = 10;

// disconnectFromHost() closes after the pending bytes are written, so the answer still reaches the
// client, where abort() would throw it away. The disconnected signal then deletes the socket, as
// onEncrypted arranged.
void answerAndClose(QSslSocket *socket, int status) {
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

} // namespace

// A header sent without a value gives an empty array, which differs from no header at all; the
// first match wins when a name is repeated.
std::optional<QByteArray> PushHandshake::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// The accounts are borrowed, not owned: they have to outlive this server or be replaced through
// setAccounts(). Null switches the token check off.
PushServer::PushServer(Options options, BackendServer *accounts, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_accounts(accounts) {}

PushServer::~PushServer() {
    // Connections still open close while the server goes; their signals must not reach the lists
    // of this object, which are already gone by then.
    for (const QPointer<QWebSocket> &client : std::as_const(m_clients)) {
        if (client)
            QObject::disconnect(client, nullptr, this, nullptr);
    }
    for (const QPointer<QSslSocket> &socket : std::as_const(m_sockets)) {
        if (socket)
            QObject::disconnect(socket, nullptr, this, nullptr);
    }
    m_server.reset();
    m_webSockets.reset();
}

// Answers false with the reason in m_error when the certificate files or the port cannot be used.
// The websocket server is made first, because every accepted handshake is passed to it.
bool PushServer::listen() {
    const std::optional<QSslConfiguration> tls =
        serverTlsConfiguration(m_options.certificatePath, m_options.privateKeyPath, m_error);
    if (!tls)
        return false;
    const QSslConfiguration &configuration = *tls;

    // The TLS layer is ours, so that a handshake can be refused or left hanging before the
    // websocket server sees it.
    m_webSockets = std::make_unique<QWebSocketServer>(QStringLiteral("plimox-push"),
                                                      QWebSocketServer::NonSecureMode);
    connect(m_webSockets.get(), &QWebSocketServer::newConnection, this,
            &PushServer::onClientOpened);

    m_server = std::make_unique<QSslServer>();
    m_server->setSslConfiguration(configuration);
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        // QSslServer queues a socket once its encryption is up, so onEncrypted can read plain
        // text.
        while (QTcpServer *server = m_server.get()) {
            auto *socket = qobject_cast<QSslSocket *>(server->nextPendingConnection());
            if (!socket)
                break;
            onEncrypted(socket);
        }
    });
    if (!m_server->listen(m_options.address, m_options.port)) {
        m_error = m_server->errorString();
        return false;
    }
    return true;
}

// The port really bound, which differs from the option when that was 0; 0 while there is no
// listening server.
quint16 PushServer::port() const {
    return m_server ? m_server->serverPort() : 0;
}

QUrl PushServer::url() const {
    return QUrl(QStringLiteral("wss://127.0.0.1:%1%2").arg(port()).arg(QLatin1String(path)));
}

void PushServer::onEncrypted(QSslSocket *socket) {
    m_sockets.append(socket);
    connect(socket, &QIODevice::readyRead, this, [this, socket] { onHandshakeBytes(socket); });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes that came in before the connect above raise no further readyRead, so a client that
    // sent its whole request at once would otherwise wait forever.
    if (socket->bytesAvailable() > 0)
        onHandshakeBytes(socket);
}

// Called again for each batch of bytes until the blank line that ends the request head is there;
// it parses, journals and decides once.
void PushServer::onHandshakeBytes(QSslSocket *socket) {
    // Peeked, not read: an accepted handshake is handed on whole to the websocket server.
    const QByteArray bytes = socket->peek(maxHandshakeBytes + 1);
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) {
        if (bytes.size() > maxHandshakeBytes)
            socket->abort();
        return;
    }
    // From here the request is settled. Left connected, later bytes would journal the same
    // handshake again, also on a stalled connection that stays open.
    disconnect(socket, &QIODevice::readyRead, this, nullptr);

    PushHandshake handshake;
    // Splitting at the line feed and trimming removes the carriage returns. value() gives an empty
    // array for a missing part, so a broken request line ends as a 404 instead of an out-of-range
    // access.
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray target = requestLine.value(1);
    const qsizetype question = target.indexOf('?');
    handshake.path = QString::fromUtf8(question < 0 ? target : target.left(question));
    handshake.query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            handshake.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    // The order decides which answer wins: a wrong path is 404 even while refusing, refusing comes
    // before the token check, and a stall holds back only handshakes that would have been let in.
    // 0 stands for no answer.
    int status = 101;
    if (requestLine.value(0) != "GET" || handshake.path != QLatin1String(path))
        status = 404;
    else if (m_refuse)
        status = 403;
    else if (const int refusal = authenticate(handshake))
        status = refusal;
    else if (m_stall)
        status = 0;
    handshake.status = status;
    m_handshakes.append(handshake);
    Q_EMIT handshakeReceived();

    if (status == 0)
        return;
    if (status != 101) {
        answerAndClose(socket, status);
        return;
    }
    // The websocket server looks after the socket from here on, so the deletion on disconnect set
    // up in onEncrypted is taken off before the hand-over.
    disconnect(socket, &QAbstractSocket::disconnected, socket, nullptr);
    m_upgraded.append(socket);
    m_webSockets->handleConnection(socket);
}

// Answers 0 to let the handshake in, else the status to refuse it with.
int PushServer::authenticate(const PushHandshake &handshake) const {
    if (!m_accounts)
        return 0;
    const QString token = QString::fromUtf8(handshake.header("x-token").value_or(QByteArray()));
    const BackendAccount *account = m_accounts->accountForToken(token);
    if (!account)
        return 401;
    const QString uuid = QString::fromStdString(account->info.value("uuid", std::string()));
    const QString email = QString::fromStdString(account->info.value("email", std::string()));
    const QString userId = QString::fromUtf8(handshake.header("x-user-id").value_or(QByteArray()));
    const QString userIds =
        QUrlQuery(handshake.query).queryItemValue(QStringLiteral("userIds"), QUrl::FullyDecoded);
    if (userId != uuid || !userIds.startsWith(email + QLatin1Char('_')))
        return 401;
    return 0;
}

void PushServer::onClientOpened() {
    while (QWebSocket *client = m_webSockets->nextPendingConnection()) {
        m_clients.append(client);
        connect(client, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            m_received.append(text);
            Q_EMIT textReceived(text);
        });
        // The list entry goes first, so a handler of clientClosed already sees the client gone.
        // deleteLater() is needed because the websocket is still emitting this signal.
        connect(client, &QWebSocket::disconnected, this, [this, client] {
            m_clients.removeAll(client);
            client->deleteLater();
            Q_EMIT clientClosed();
        });
        Q_EMIT clientOpened();
        if (!m_greeting.isEmpty())
            client->sendTextMessage(m_greeting);
        // Closing comes after the greeting, since nothing can be sent on a websocket once its
        // close has begun.
        if (m_closeAfterHandshake)
            client->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
}

void PushServer::stopAnsweringPings() {
    for (const QPointer<QSslSocket> &socket : std::as_const(m_sockets)) {
        // Once no one reads the connection, its pings stay in the buffer unanswered.
        if (socket)
            disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    }
}

// The frame size is a setting of the websocket, not of one message, so the usual size is put back
// right after sending. Clients that are closing are skipped and not counted.
int PushServer::pushText(const QString &text, quint64 frameBytes) {
    int sent = 0;
    for (const QPointer<QWebSocket> &client : std::as_const(m_clients)) {
        if (client && client->state() == QAbstractSocket::ConnectedState) {
            const quint64 usual = client->outgoingFrameSize();
            if (frameBytes > 0)
                client->setOutgoingFrameSize(frameBytes);
            client->sendTextMessage(text);
            client->setOutgoingFrameSize(usual);
            ++sent;
        }
    }
    return sent;
}

// Returns before the frames are out; the count is of connections started. Another message sent
// meanwhile would land between the fragments, which the websocket protocol forbids, and frameBytes
// must be above 0 for the offset to advance.
int PushServer::tricklePushText(const QString &text, qsizetype frameBytes) {
    const QByteArray payload = text.toUtf8();
    int sent = 0;
    for (const QPointer<QSslSocket> &socket : std::as_const(m_upgraded)) {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            continue;
        ++sent;
        // Frames written straight to the connection, unmasked as a server's are: the first a
        // text frame, the others continuations, the last with the final bit.
        auto *timer = new QTimer(socket);
        // Shared, so that the position carries over from one tick to the next.
        auto offset = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [socket, timer, offset, payload, frameBytes] {
            for (int burst = 0; burst < framesPerTick && *offset < payload.size(); ++burst) {
                const QByteArray part = payload.mid(*offset, frameBytes);
                const bool first = *offset == 0;
                *offset += part.size();
                const bool last = *offset >= payload.size();
                QByteArray frame;
                // 25 bytes in frames of 10 give parts of 10, 10 and 5 with the first bytes 0x01,
                // 0x00 and 0x80; a text that fits in one frame gets 0x81.
                frame.append(char((last ? 0x80 : 0x00) | (first ? 0x01 : 0x00)));
                // Lengths below 126 fit in one byte. Longer ones follow a marker, high byte first:
                // 300 is written as 126, 1, 44.
                if (part.size() < 126) {
                    frame.append(char(part.size()));
                } else if (part.size() <= 0xffff) {
                    frame.append(char(126));
                    frame.append(char(part.size() >> 8));
                    frame.append(char(part.size() & 0xff));
                } else {
                    frame.append(char(127));
                    for (int shift = 56; shift >= 0; shift -= 8)
                        frame.append(char((quint64(part.size()) >> shift) & 0xff));
                }
                frame.append(part);
                socket->write(frame);
            }
            if (*offset >= payload.size())
                timer->deleteLater();
        });
        timer->setTimerType(Qt::PreciseTimer);
        timer->start(1);
    }
    return sent;
}

int PushServer::closeClients(QWebSocketProtocol::CloseCode code, const QString &reason) {
    int closed = 0;
    // A copy, because a client that disconnects during the loop is removed from m_clients.
    const QList<QPointer<QWebSocket>> clients = m_clients;
    for (const QPointer<QWebSocket> &client : clients) {
        if (client) {
            client->close(code, reason);
            ++closed;
        }
    }
    return closed;
}

void PushServer::dropClients() {
    // abort() emits disconnected at once and so runs other handlers inside the loop, which
    // therefore goes over a copy.
    const QList<QPointer<QSslSocket>> sockets = m_sockets;
    for (const QPointer<QSslSocket> &socket : sockets) {
        if (socket)
            socket->abort();
    }
}

// A client stays listed until it has disconnected, so the state is checked to leave out those
// still closing.
int PushServer::openClients() const {
    int open = 0;
    for (const QPointer<QWebSocket> &client : m_clients)
        open += client && client->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return open;
}

// Empties the records only; connections and the refuse, stall, greeting and close settings stay.
void PushServer::clearJournal() {
    m_handshakes.clear();
    m_received.clear();
}

} // namespace vendorsim
