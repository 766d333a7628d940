#pragma once

#include "app/frame/appenums.h"
#include "app/signedin/pushtimers.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace app::signedin {

// The delay before reconnect attempt `attempt` (counted from 0 after the last connection that
// held): 1 s, then 3 s nine times, 10 s ten times, 2 min ten times, then 10 min.
[[nodiscard]] std::chrono::seconds pushReconnectDelay(int attempt);

// Connection kinds with at least one kind that is not "none".
[[nodiscard]] bool isNetworkAvailable(const QStringList &kinds);

// The push websocket itself: its states, its log lines and its reconnect policy. Everything runs
// on the event loop; the connection's outcome comes back through the callbacks.
class PushSocket : public QObject {
    Q_OBJECT

public:
    struct Options {
        QUrl uri;
        QMap<QString, QString> headers;
        std::function<void(const QString &message, WSLogLevel level)> log;
        std::function<void(bool reconnect)> onOpen;
        std::function<void(const QString &text)> onMessage;
        PushTimerSource timers = eventLoopTimers();
        // Whether the machine has a network now; the connectivity service by default.
        std::function<QCoro::Task<bool>()> networkAvailability;
        // The authorities that may sign the server's certificate; the application's trusted ones
        // by default.
        std::optional<QList<QSslCertificate>> authorities;
        std::chrono::milliseconds connectTimeout{5000};
        std::chrono::milliseconds pingInterval{10000};
        // How long a connection has to stay open before the back-off starts over.
        std::chrono::milliseconds heldOpenTime{30000};
    };

    // The largest message the backend's channel takes: its messages are a few small fields.
    // A larger one ends the connection, which then reconnects as after any drop.
    static constexpr qint64 maxMessageBytes = 1024 * 1024;
    // What the connection holds of what the peer sent before it is read: a message up to the
    // bound in one frame, and no more. A larger frame stops the connection from delivering
    // anything, pongs included, so the ping watchdog drops it.
    static constexpr qint64 receiveBufferBytes = maxMessageBytes + 64 * 1024;

    explicit PushSocket(Options options, QObject *parent = nullptr);
    ~PushSocket() override;

    // Starts the connection; the outcome arrives through the callbacks or a reconnect. Completes
    // once the attempt is under way or has failed.
    QCoro::Task<> openPushSocket(bool reconnect = false);
    void closePushSocket();
    // True when the text was handed to the connection.
    bool sendPushText(const QString &text);
    QCoro::Task<> tryReconnectPushSocket(WSReconnectReason reason);

    [[nodiscard]] WebSocketState state() const { return m_state; }
    [[nodiscard]] int attemptCount() const { return m_attemptCount; }
    [[nodiscard]] bool hasReconnectTimer() const { return bool(m_reconnectTimer); }
    // A ping went out and its pong has not come back yet.
    [[nodiscard]] bool awaitingPong() const { return m_awaitingPong; }
    [[nodiscard]] const QUrl &uri() const { return m_options.uri; }
    [[nodiscard]] const QMap<QString, QString> &headers() const { return m_options.headers; }

private:
    void log(const QString &message, WSLogLevel level) const;
    void setState(WebSocketState state) { m_state = state; }
    void startChannel();
    void onChannelReady();
    void onChannelError();
    void onChannelDisconnected();
    void onFrameReceived(qint64 bytes, bool isLastFrame);
    void onHandshakeTimeout();
    void onMessageRead(const QString &text);
    // At the end of a connection: one that held starts the back-off over.
    void settleBackoff();
    void failOpen(const QString &why);
    void listenSocket();
    void handleSocketError(const QString &error, bool withLog, bool abortChannel = false);
    void handleSocketDone();
    // Without a close frame when `abortChannel`: the connection is simply dropped.
    void destroySocket(bool abortChannel = false);
    void destroyReconnectTimer(bool resetCount);
    bool writeToSocket(const QString &text);
    QCoro::Task<bool> pushNetworkAvailable();
    void onConnectivityChanged(const QStringList &kinds);
    void reconnectOnNetworkRecovery();
    void schedulePing();
    void onPingDue();

    Options m_options;
    QPointer<QWebSocket> m_channel;
    WebSocketState m_state = WebSocketState::closed;
    bool m_reconnectFlag = false;
    bool m_listening = false;
    bool m_awaitingPong = false;
    bool m_watchingConnectivity = false;
    std::optional<bool> m_networkAvailable;
    std::unique_ptr<PushTimer> m_reconnectTimer;
    std::unique_ptr<PushTimer> m_handshakeTimer;
    std::unique_ptr<PushTimer> m_pingTimer;
    std::unique_ptr<PushTimer> m_heldOpenTimer;
    int m_attemptCount = 0;
    // The current connection stayed open long enough. Neither an open nor a message proves more:
    // a peer that takes the handshake, or sends one message, and then closes would otherwise draw
    // a reconnect every second. A message that signs the user out ends the socket anyway.
    bool m_connectionHeld = false;
    // The bytes of the message whose frames are arriving.
    qint64 m_messageBytes = 0;
};

} // namespace app::signedin
