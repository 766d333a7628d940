/*
 * Accepts TLS connections and answers at most one request on each. onReadable() gathers bytes
 * until readRequest() reports a complete request, journals it and passes it to answer(), which
 * lets a fault for the path override or delay the handler's response. The work is driven by Qt
 * signals, so an event loop must run after listen().
 */
#include "vendor-sim/backend/httpsendpoint.h"

#include "vendor-sim/backend/httpwire.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace vendorsim {

// State of one socket, owned by its readyRead lambda and released with it. The pointer to the
// socket is guarded because the socket deletes itself on disconnect or error.
struct HttpsEndpoint::Connection {
    QPointer<QSslSocket> socket;
    QByteArray buffer;
    bool dispatched = false;
};

HttpsEndpoint::HttpsEndpoint(Options options, Handler handler, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_handler(std::move(handler)) {}

HttpsEndpoint::~HttpsEndpoint() = default;

bool HttpsEndpoint::listen() {
    const std::optional<QSslConfiguration> tls =
        serverTlsConfiguration(m_options.certificatePath, m_options.privateKeyPath, m_error);
    if (!tls)
        return false;
    const QSslConfiguration &configuration = *tls;

    m_server = std::make_unique<QSslServer>();
    m_server->setSslConfiguration(configuration);
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (m_server) {
            auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
            if (!socket)
                break;
            // nextPendingConnection() hands out a child of the server; the new parent unties the
            // socket from the server's lifetime.
            socket->setParent(this);
            auto connection = std::make_shared<Connection>();
            connection->socket = socket;
            connect(socket, &QSslSocket::readyRead, this,
                    [this, connection] { onReadable(connection); });
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QAbstractSocket::errorOccurred, socket,
                    [socket] { socket->deleteLater(); });
        }
    });
    if (!m_server->listen(m_options.address, m_options.port)) {
        m_error = m_server->errorString();
        return false;
    }
    return true;
}

quint16 HttpsEndpoint::port() const {
    // With port 0 in the options the system picks a port, known only after listen(); before that
    // this is 0.
    return m_server ? m_server->serverPort() : 0;
}

QUrl HttpsEndpoint::url(const QString &path) const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(m_options.address.toString());
    url.setPort(port());
    url.setPath(path);
    return url;
}

void HttpsEndpoint::setFault(const QString &path, Fault fault) {
    m_faults.insert(path, std::move(fault));
}

void HttpsEndpoint::onReadable(const std::shared_ptr<Connection> &connection) {
    QSslSocket *socket = connection->socket;
    if (!socket || connection->dispatched)
        return;
    connection->buffer += socket->readAll();
    RequestRead read = readRequest(connection->buffer);
    if (read.state == RequestRead::State::malformed)
        socket->abort();
    if (read.state != RequestRead::State::complete)
        return;
    JournalEntry request = std::move(read.request);
    // Set before answering, so bytes that arrive during a delayed reply don't journal or answer
    // the request twice.
    connection->dispatched = true;
    m_journal.append(request);
    answer(socket, request);
}

void HttpsEndpoint::answer(QSslSocket *target, const JournalEntry &request) {
    // Taken when the request arrives, not when the delay ends, so clearing the faults in between
    // doesn't change this reply.
    const std::optional<Fault> fault = takeFault(m_faults, request.path);
    QPointer<QSslSocket> socket(target);
    auto reply = [this, socket, request, fault] {
        if (!socket)
            return;
        if (fault && fault->dropConnection) {
            socket->abort();
            return;
        }
        // A fault without a status, such as a plain delay, still gets the handler's response.
        const HttpResponse response =
            fault && fault->status ? faultResponse(*fault) : m_handler(request);
        writeReply(socket, response, fault, request.method == "HEAD");
    };
    if (fault && fault->delay.count() > 0)
        QTimer::singleShot(fault->delay, this, reply);
    else
        reply();
}

} // namespace vendorsim
