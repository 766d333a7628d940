/*
 * Lets one process find another's window by class name and title, and ask it to show itself, over
 * a local socket. The process with the window publishes a beacon listening at a path derived from
 * the class name; the finder connects there, asks for the title and keeps the connection for later
 * requests. The protocol is one text line per request and one line per answer. The finder's side
 * blocks while it waits, whereas the beacon answers from its thread's event loop, so the two can't
 * talk within one thread.
 */
#include "platform/windowfinder.h"

#include "platform/knownfolders.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace platform {

namespace {

// Limits each single wait on the finder's side, not a whole exchange, which consists of several.
constexpr int kTimeoutMs = 2000;

class PosixWindowBeacon final : public WindowBeacon {
public:
    PosixWindowBeacon(const QString &className, const QString &title, Requests requests)
        : m_title(title), m_requests(std::move(requests)) {
        const QString path = windowBeaconPath(className);
        // A socket file left by a crashed instance accepts nobody; a live one is not ours to take.
        QLocalSocket probe;
        probe.connectToServer(path);
        // The probe tells a leftover file from a listening server: only when nobody accepts within
        // 200 ms is the file removed, to make room for listen().
        if (!probe.waitForConnected(200))
            QLocalServer::removeServer(path);
        probe.abort();
        // Access options are applied by listen(), so they must be set before it.
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        m_server.listen(path);
        connect(&m_server, &QLocalServer::newConnection, this, [this] { acceptConnections(); });
    }

    void setTitle(const QString &title) override { m_title = title; }

private:
    void acceptConnections() {
        // Takes every connection waiting at the moment; a later signal for one already taken finds
        // null and does nothing.
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { serve(socket); });
        }
    }

    void serve(QLocalSocket *socket) {
        // Handles complete lines only. Part of a line stays in the socket's buffer until the next
        // readyRead brings the rest.
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine().trimmed();
            QByteArray answer = "error\n";
            if (line.startsWith("find ")) {
                // The title is compared as it is now, so a setTitle() also counts for clients
                // already connected. "find Main" gets "yes" only while the title is exactly
                // "Main".
                answer = QString::fromUtf8(line.mid(5)) == m_title ? "yes\n" : "no\n";
            } else if (line == "show") {
                // The callback runs before the answer is written, and a callback that isn't set is
                // answered with "ok" all the same.
                if (m_requests.showNormal)
                    m_requests.showNormal();
                answer = "ok\n";
            } else if (line == "front") {
                if (m_requests.bringToForeground)
                    m_requests.bringToForeground();
                answer = "ok\n";
            }
            socket->write(answer);
            socket->flush();
        }
    }

    QLocalServer m_server;
    QString m_title;
    Requests m_requests;
};

// Owns the connection over which the window was found and sends its requests there. Once the other
// process has gone, they return false.
class PosixFoundWindow final : public FoundWindow {
public:
    explicit PosixFoundWindow(std::unique_ptr<QLocalSocket> socket) : m_socket(std::move(socket)) {}

    bool showNormal() override { return request("show\n"); }
    bool setForeground() override { return request("front\n"); }

private:
    bool request(const QByteArray &line) {
        m_socket->write(line);
        if (!m_socket->waitForBytesWritten(kTimeoutMs))
            return false;
        // An answer may arrive in pieces, so the wait goes on until a full line is there.
        while (!m_socket->canReadLine()) {
            if (!m_socket->waitForReadyRead(kTimeoutMs))
                return false;
        }
        return m_socket->readLine().trimmed() == "ok";
    }

    std::unique_ptr<QLocalSocket> m_socket;
};

class PosixWindowFinder final : public WindowFinder {
public:
    // Returns null when nobody listens, when the title differs or when a wait runs out; the socket
    // is then closed on the way out.
    std::unique_ptr<FoundWindow> findWindow(const QString &className,
                                            const QString &title) override {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(windowBeaconPath(className));
        if (!socket->waitForConnected(kTimeoutMs))
            return nullptr;
        socket->write("find " + title.toUtf8() + "\n");
        if (!socket->waitForBytesWritten(kTimeoutMs))
            return nullptr;
        while (!socket->canReadLine()) {
            if (!socket->waitForReadyRead(kTimeoutMs))
                return nullptr;
        }
        // Reading the answer here also clears it from the socket, so the first request of the
        // found window reads its own reply.
        if (socket->readLine().trimmed() != "yes")
            return nullptr;
        return std::make_unique<PosixFoundWindow>(std::move(socket));
    }
};

} // namespace

WindowBeacon::~WindowBeacon() = default;

std::unique_ptr<WindowBeacon> WindowBeacon::publish(const QString &className, const QString &title,
                                                    Requests requests) {
    return std::make_unique<PosixWindowBeacon>(className, title, std::move(requests));
}

std::unique_ptr<WindowFinder> createWindowFinder() {
    return std::make_unique<PosixWindowFinder>();
}

// Beacon and finder must both take the path from here. The title isn't part of it: class "Main"
// gives "Main.window" in the runtime directory, whatever the title.
QString windowBeaconPath(const QString &className) {
    return QDir(knownFolderPath(KnownFolder::RuntimeDirectory)).filePath(className + ".window");
}

} // namespace platform
