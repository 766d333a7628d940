/*
 * Runs an HTTP server on the Qt event loop of the thread that builds it, so requests are seen only
 * while that loop runs. Bytes gather per socket until a request head is complete, then the reply
 * is made from the public fields as they stand at that moment. A test can therefore change them
 * between requests.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

// A public trace page on loopback, over plain HTTP: answers every request with `status` and
// `body`, or, when silent, accepts and never answers.
class TracePage {
public:
    TracePage() : m_server(std::make_unique<QTcpServer>()) {
        // The handlers capture this, so the object must stay at the address where it was built.
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                socket->setParent(m_server.get());
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { onReadable(socket); });
            }
        });
        // Port 0 lets the system pick a free port, which url() reads back.
        m_server->listen(QHostAddress::LocalHost, 0);
    }

    [[nodiscard]] QUrl url() const {
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1/cdn-cgi/trace").arg(m_server->serverPort()));
    }

    int status = 200;
    QByteArray body = "fl=1\nh=trace.test\nip=203.0.113.7\nts=1\nloc=DE\nwarp=off\n";
    bool silent = false;
    int requests = 0;
    QByteArray lastRequest;

private:
    void onReadable(QTcpSocket *socket) {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        // Counted before the silent check, so a test can tell that a silent page was reached.
        ++requests;
        lastRequest = buffer;
        buffer.clear();
        if (silent)
            return;
        const QByteArray reason = status == 200 ? "OK" : "Error";
        socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                      "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // Closes only after the pending reply bytes are written.
        socket->disconnectFromHost();
    }

    std::unique_ptr<QTcpServer> m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
