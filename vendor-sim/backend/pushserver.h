#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebSocketProtocol>

#include <memory>
#include <optional>

class QSslServer;
class QSslSocket;
class QWebSocket;
class QWebSocketServer;

namespace vendorsim {

class BackendServer;

// An opening handshake as the push server received it, and what it answered.
struct PushHandshake {
    QString path;
    QString query; // as sent
    QList<std::pair<QByteArray, QByteArray>> headers;
    // 101 when the connection opened, the refusal's status otherwise, 0 while stalled.
    int status = 0;

    // The first header of that name (case-insensitive), or none.
    [[nodiscard]] std::optional<QByteArray> header(const QByteArray &name) const;
};

// The backend's push websocket over TLS: checks the session token of every opening handshake
// against the backend stand-in, keeps a journal, and has knobs to push messages, close, refuse,
// stall handshakes, greet or close new connections and stop answering pings. Test and demo
// equipment.
class PushServer : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString certificatePath;
        QString privateKeyPath;
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 0;
    };

    static constexpr const char *path = "/kvx/ws";

    // With `accounts`, a handshake needs x-token of a signed-in session, x-user-id of the same
    // account and userIds starting with its e-mail; without, every handshake is let in.
    explicit PushServer(Options options, BackendServer *accounts = nullptr,
                        QObject *parent = nullptr);
    ~PushServer() override;

    bool listen();
    void setAccounts(BackendServer *accounts) { m_accounts = accounts; }
    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] quint16 port() const;
    // "wss://127.0.0.1:<port>/kvx/ws": the webSocketUrl a client uses.
    [[nodiscard]] QUrl url() const;

    // Refused handshakes are answered 403.
    void setRefuseHandshakes(bool refuse) { m_refuse = refuse; }
    // Stalled handshakes are never answered; the connection stays open.
    void setStallHandshakes(bool stall) { m_stall = stall; }
    // Connections that complete the opening handshake are closed at once with a close frame;
    // false keeps them up, as usual.
    void setCloseAfterHandshake(bool close) { m_closeAfterHandshake = close; }
    // Connections that complete the opening handshake are sent this text first, before any close
    // of setCloseAfterHandshake; an empty text sends nothing, as usual.
    void setGreeting(const QString &text) { m_greeting = text; }
    // The open connections stop reading what the clients send, so their pings go unanswered.
    void stopAnsweringPings();

    // Sends the text to every open connection, in frames of at most `frameBytes` bytes (0: the
    // websocket's usual frame size); answers how many got it.
    int pushText(const QString &text, quint64 frameBytes = 0);
    // Sends the text to every open connection as one fragmented message in frames of at most
    // `frameBytes` bytes, ten of them every millisecond, as a slow network delivers it; answers
    // how many connections get it.
    int tricklePushText(const QString &text, qsizetype frameBytes);
    // Closes every open connection with a close frame.
    int closeClients(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal,
                     const QString &reason = {});
    // Drops every connection, open or in its handshake, without a close frame.
    void dropClients();

    [[nodiscard]] const QList<PushHandshake> &handshakes() const { return m_handshakes; }
    // The texts the clients sent, in arrival order.
    [[nodiscard]] const QStringList &received() const { return m_received; }
    [[nodiscard]] int openClients() const;
    void clearJournal();

Q_SIGNALS:
    void handshakeReceived();
    void clientOpened();
    void textReceived(const QString &text);
    void clientClosed();

private:
    void onEncrypted(QSslSocket *socket);
    void onHandshakeBytes(QSslSocket *socket);
    [[nodiscard]] int authenticate(const PushHandshake &handshake) const;
    void onClientOpened();

    Options m_options;
    BackendServer *m_accounts;
    QString m_error;
    std::unique_ptr<QSslServer> m_server;
    std::unique_ptr<QWebSocketServer> m_webSockets;
    QList<QPointer<QSslSocket>> m_sockets;
    // The sockets handed on to the websocket server as open connections.
    QList<QPointer<QSslSocket>> m_upgraded;
    QList<QPointer<QWebSocket>> m_clients;
    QList<PushHandshake> m_handshakes;
    QStringList m_received;
    bool m_refuse = false;
    bool m_stall = false;
    bool m_closeAfterHandshake = false;
    QString m_greeting;
};

} // namespace vendorsim
