/*
 * Keeps one push websocket alive. An open first asks whether there is a network, then starts a
 * channel under a handshake timer, and the channel's signals lead to the open or the failed state.
 * Failures and drops go through handleSocketError() or handleSocketDone(), which settle the
 * back-off, tear the channel down and start a detached reconnect; its timer leads back to
 * openPushSocket(). The handlers decide by m_state, so it has to be set before work that depends
 * on it begins. The socket may be deleted during a wait or in onOpen, hence the QPointer checks
 * after them.
 */
#include "app/signedin/pushsocket.h"

#include "app/api/connectivity.h"
#include "app/api/connectivitychanges.h"
#include "app/api/httpclient.h"
#include "app/api/requestpipeline.h"

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QWebSocket>

#include <exception>

namespace app::signedin {

using namespace std::chrono_literals;

// The caller passes the count before raising it, so the first reconnect after a held connection
// waits 1 s. Attempts 0 to 29 add up to 1 + 27 + 100 + 1200 = 1328 seconds of waiting before the
// 10 minute step is reached.
std::chrono::seconds pushReconnectDelay(int attempt) {
    if (attempt < 1)
        return 1s;
    if (attempt < 10)
        return 3s;
    if (attempt < 20)
        return 10s;
    if (attempt < 30)
        return 120s;
    return 600s;
}

// A single "none" decides the answer: "wifi" together with "none" gives false, and so does an
// empty list.
bool isNetworkAvailable(const QStringList &kinds) {
    return !kinds.isEmpty() && !kinds.contains(QStringLiteral("none"));
}

namespace {

// Text frames arrive as UTF-16 but the message bound is in bytes, so the encoded size is counted
// here without building a converted copy. An "a" gives 1, "é" 2, "€" 3 and an emoji made of a
// surrogate pair 2 + 2 = 4.
qint64 utf8Bytes(QStringView text) {
    qint64 bytes = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // A surrogate pair is four bytes, two for each half.
        bytes += unit < 0x80 ? 1 : unit < 0x800 || c.isSurrogate() ? 2 : 3;
    }
    return bytes;
}

QCoro::Task<bool> connectivityServiceAnswer() {
    co_return co_await hasInternetConnection();
}

// A detached start: nobody awaits it, so nothing may escape it.
QCoro::Task<> runDetached(QPointer<PushSocket> socket, WSReconnectReason reason) {
    if (!socket)
        co_return;
    try {
        co_await socket->tryReconnectPushSocket(reason);
    } catch (...) {
    }
}

// The socket is not touched again after the await, since it may have been deleted by then.
QCoro::Task<> openDetached(QPointer<PushSocket> socket, bool reconnect) {
    if (!socket)
        co_return;
    try {
        co_await socket->openPushSocket(reconnect);
    } catch (...) {
    }
}

} // namespace

PushSocket::PushSocket(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)) {
    // The fallbacks also cover options passed with an empty function, which would throw
    // std::bad_function_call when called.
    if (!m_options.networkAvailability)
        m_options.networkAvailability = connectivityServiceAnswer;
    if (!m_options.timers)
        m_options.timers = eventLoopTimers();
}

PushSocket::~PushSocket() {
    // Signals are cut off before abort(), which can emit disconnected and would otherwise run a
    // handler of an object that is being destroyed.
    if (m_channel) {
        m_channel->disconnect(this);
        m_channel->abort();
        m_channel->deleteLater();
    }
}

void PushSocket::log(const QString &message, WSLogLevel level) const {
    if (m_options.log)
        m_options.log(message, level);
}

QCoro::Task<> PushSocket::openPushSocket(bool reconnect) {
    log(QStringLiteral("ws open socket") +
            (reconnect ? QStringLiteral(" for reconnect") : QString()),
        WSLogLevel::info);
    if (m_state == WebSocketState::open) {
        log(QStringLiteral("ws open socket skip, already open!"), WSLogLevel::warning);
        co_return;
    }
    if (m_state == WebSocketState::connecting) {
        log(QStringLiteral("ws open socket skip for already connecting"), WSLogLevel::warning);
        co_return;
    }
    // Set before the wait, so a second call made while the network is being asked returns at the
    // check above and does not start another channel.
    setState(WebSocketState::connecting);
    m_reconnectFlag = reconnect;

    QPointer<PushSocket> self(this);
    bool available = false;
    // The failure is acted on only after the state check below, so a close during the wait leaves
    // neither an error line nor a reconnect. An exception with an empty text ends as "network not
    // available", because available is still false.
    QString failure;
    try {
        available = co_await pushNetworkAvailable();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // Closed meanwhile: a closed socket neither opens nor schedules anything.
    if (!self || m_state != WebSocketState::connecting)
        co_return;
    if (!failure.isEmpty()) {
        failOpen(failure);
        co_return;
    }
    if (!available) {
        failOpen(QStringLiteral("network not available"));
        co_return;
    }
    // The handshake carries the account's own values, its uuid among them, as headers.
    if (const std::optional<QString> fault = unsendableHeader(m_options.headers)) {
        failOpen(*fault);
        co_return;
    }
    log(QStringLiteral("ws connecting to ") + m_options.uri.toString(), WSLogLevel::debug);
    startChannel();
}

// Handlers are connected and the handshake timer is armed before open(), so an outcome reported
// from inside open() would still be seen, and its cleanup would find the timer to cancel.
void PushSocket::startChannel() {
    auto *channel = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_channel = channel;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // A list that is set but empty is used as it stands; only an unset one falls back to the
    // application's authorities.
    ssl.setCaCertificates(m_options.authorities ? *m_options.authorities
                                                : httpClientFactory().trustedAuthorities());
    channel->setSslConfiguration(ssl);
    // The websocket's own limits stay out of reach and the bound is kept here, from the frames
    // as they arrive: when the websocket ends a connection over one of its limits, it closes it
    // with a close frame while the peer keeps sending, and that close re-enters itself through
    // the TLS socket's flush for every further frame until the stack runs out.
    channel->setMaxAllowedIncomingMessageSize(QWebSocket::maxIncomingMessageSize());
    channel->setMaxAllowedIncomingFrameSize(QWebSocket::maxIncomingFrameSize());
    channel->setReadBufferSize(receiveBufferBytes);
    m_messageBytes = 0;
    connect(channel, &QWebSocket::connected, this, &PushSocket::onChannelReady);
    connect(channel, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &PushSocket::onChannelError);
    connect(channel, &QWebSocket::disconnected, this, &PushSocket::onChannelDisconnected);
    connect(channel, &QWebSocket::textFrameReceived, this,
            [this](const QString &frame, bool isLastFrame) {
                onFrameReceived(utf8Bytes(frame), isLastFrame);
            });
    // Binary frames count toward the bound too, although only text messages are passed on to
    // onMessageRead().
    connect(channel, &QWebSocket::binaryFrameReceived, this,
            [this](const QByteArray &frame, bool isLastFrame) {
                onFrameReceived(frame.size(), isLastFrame);
            });
    connect(channel, &QWebSocket::textMessageReceived, this, &PushSocket::onMessageRead);
    connect(channel, &QWebSocket::pong, this, [this] { m_awaitingPong = false; });

    m_handshakeTimer = m_options.timers(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_options.connectTimeout),
        [this] { onHandshakeTimeout(); });

    QNetworkRequest request(m_options.uri);
    for (auto it = m_options.headers.cbegin(); it != m_options.headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    channel->open(request);
}

void PushSocket::onChannelReady() {
    if (m_state != WebSocketState::connecting)
        return;
    m_handshakeTimer.reset();
    log(QStringLiteral("ws open socket channel ready"), WSLogLevel::trace);
    // The count starts over only once this connection has held.
    destroyReconnectTimer(false);
    log(QStringLiteral("ws open socket success"), WSLogLevel::info);
    setState(WebSocketState::open);
    m_awaitingPong = false;
    // With the defaults, a peer that takes the handshake and then goes silent is dropped by the
    // ping watchdog after about 20 s, short of the 30 s needed here, so its attempts keep counting
    // toward longer delays.
    m_heldOpenTimer = m_options.timers(m_options.heldOpenTime, [this] {
        m_heldOpenTimer.reset();
        m_connectionHeld = true;
    });
    schedulePing();
    // onOpen may close or delete this socket. The pointer covers deletion, and listenSocket()
    // checks the state again to cover a close. No text reaches onMessage before onOpen has
    // returned, because m_listening is still false.
    QPointer<PushSocket> self(this);
    if (m_options.onOpen)
        m_options.onOpen(m_reconnectFlag);
    if (self)
        listenSocket();
}

void PushSocket::onChannelError() {
    const QString text =
        m_channel ? maskedLogText(m_channel->errorString()) : QStringLiteral("unknown error");
    // While connecting, an error ends the attempt; once listening, it ends the connection. In the
    // failed or closed state it is ignored, so one loss does not start a second reconnect.
    if (m_state == WebSocketState::connecting)
        failOpen(text);
    else if (m_state == WebSocketState::open && m_listening)
        handleSocketError(text, true);
}

void PushSocket::onChannelDisconnected() {
    if (m_state == WebSocketState::connecting)
        failOpen(QStringLiteral("the connection closed during the opening handshake"));
    else if (m_state == WebSocketState::open && m_listening)
        handleSocketDone();
}

void PushSocket::onMessageRead(const QString &text) {
    if (!m_listening)
        return;
    log(QStringLiteral("ws socket onMessage: ") + text, WSLogLevel::trace);
    if (m_options.onMessage)
        m_options.onMessage(text);
}

// Adds up the frames of one message and starts again at zero after its last frame. Frames of
// 600000 and 448576 bytes reach exactly 1048576 and pass; 600000 and 500000 drop the connection at
// the second frame, whether or not it is the last.
void PushSocket::onFrameReceived(qint64 bytes, bool isLastFrame) {
    m_messageBytes += bytes;
    if (m_messageBytes <= maxMessageBytes) {
        if (isLastFrame)
            m_messageBytes = 0;
        return;
    }
    // Dropped at once, without a close frame: nothing more of this connection is read, and the
    // rest of the message never reaches the listener. A peer that does this is no connection that
    // held, however long it was open.
    m_connectionHeld = false;
    handleSocketError(QStringLiteral("a message passed %1 bytes").arg(maxMessageBytes), true, true);
}

void PushSocket::onHandshakeTimeout() {
    if (m_state != WebSocketState::connecting)
        return;
    failOpen(
        QStringLiteral("the opening handshake did not complete within %1 ms")
            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(m_options.connectTimeout)
                     .count()));
}

// The line is written here, so withLog is false to avoid a second one. m_connectionHeld is false
// during an attempt, which means settleBackoff() leaves the attempt count as it is.
void PushSocket::failOpen(const QString &why) {
    log(QStringLiteral("ws open socket failed: ") + why, WSLogLevel::error);
    handleSocketError(why, false);
}

void PushSocket::listenSocket() {
    if (m_state != WebSocketState::open) {
        log(QStringLiteral("ws not open, skip listen message"), WSLogLevel::warning);
        return;
    }
    if (!m_channel) {
        log(QStringLiteral("ws channel is null, skip listen message"), WSLogLevel::warning);
        return;
    }
    m_listening = true;
}

void PushSocket::handleSocketError(const QString &error, bool withLog, bool abortChannel) {
    if (withLog)
        log(QStringLiteral("ws socket onError: ") + error, WSLogLevel::error);
    // The order matters: destroySocket() clears m_connectionHeld, so the back-off is settled
    // first, and tryReconnectPushSocket() returns unless the state is already failed. The detached
    // task runs at once up to its first real wait, so setting the state afterwards would be too
    // late.
    settleBackoff();
    destroySocket(abortChannel);
    setState(WebSocketState::failed);
    runDetached(QPointer<PushSocket>(this), WSReconnectReason::wsOnError);
}

void PushSocket::handleSocketDone() {
    QString code = QStringLiteral("null");
    QString reason = QStringLiteral("null");
    // The close code and reason have to be read before destroySocket() lets go of the channel.
    if (m_channel) {
        code = QString::number(int(m_channel->closeCode()));
        if (!m_channel->closeReason().isEmpty())
            reason = m_channel->closeReason();
    }
    log(QStringLiteral("ws socket onDone, closeCode: ") + code + QStringLiteral(", closeReason: ") +
            reason,
        WSLogLevel::info);
    settleBackoff();
    destroySocket();
    setState(WebSocketState::failed);
    runDetached(QPointer<PushSocket>(this), WSReconnectReason::wsOnDone);
}

void PushSocket::settleBackoff() {
    if (m_connectionHeld)
        m_attemptCount = 0;
}

QCoro::Task<> PushSocket::tryReconnectPushSocket(WSReconnectReason reason) {
    log(QStringLiteral("ws try reconnect for ") + memberName(reason), WSLogLevel::info);
    if (m_state != WebSocketState::failed) {
        log(QStringLiteral("ws skip reconnect for current state is ") + memberName(m_state),
            WSLogLevel::error);
        co_return;
    }
    // The count is raised only after a timer is scheduled: the first loss after a held connection
    // reads 0 and waits 1 s, and if that attempt fails the next reads 1 and waits 3 s.
    const std::chrono::seconds delay = pushReconnectDelay(m_attemptCount);
    QPointer<PushSocket> self(this);
    const bool available = co_await pushNetworkAvailable();
    // A close while the network was asked cancels the reconnect.
    if (!self || m_state != WebSocketState::failed)
        co_return;
    if (available) {
        // A drop and a network recovery can both ask for a reconnect; clearing the old timer first
        // leaves one pending, the newest.
        destroyReconnectTimer(false);
        log(QStringLiteral("ws schedule reconnect after ") + QString::number(delay.count()) +
                QStringLiteral("s"),
            WSLogLevel::info);
        m_reconnectTimer =
            m_options.timers(std::chrono::duration_cast<std::chrono::milliseconds>(delay),
                             [this] { openDetached(QPointer<PushSocket>(this), true); });
        ++m_attemptCount;
    } else {
        // No timer is left running without a network. The next attempt comes from
        // onConnectivityChanged(), and with the count at 0 it waits only 1 s.
        destroyReconnectTimer(true);
        log(QStringLiteral("ws skip reconnect for network not available"), WSLogLevel::info);
    }
}

void PushSocket::destroyReconnectTimer(bool resetCount) {
    log(QStringLiteral("ws destroyReconnectTimer, resetCount: ") +
            (resetCount ? QStringLiteral("true") : QStringLiteral("false")),
        WSLogLevel::trace);
    if (resetCount)
        m_attemptCount = 0;
    m_reconnectTimer.reset();
}

void PushSocket::destroySocket(bool abortChannel) {
    log(QStringLiteral("ws destroy socket"), WSLogLevel::trace);
    m_handshakeTimer.reset();
    m_pingTimer.reset();
    m_heldOpenTimer.reset();
    m_connectionHeld = false;
    m_listening = false;
    m_awaitingPong = false;
    m_messageBytes = 0;
    // There is no channel yet when an attempt fails before startChannel(), for example for lack of
    // a network.
    if (!m_channel)
        return;
    QWebSocket *channel = m_channel;
    m_channel = nullptr;
    // The channel's own signals may be what brought us here: it goes later, and nothing it still
    // reports reaches this socket.
    channel->disconnect(this);
    // Only a connected channel can say goodbye with a close frame. One still in its handshake is
    // aborted.
    if (!abortChannel && channel->state() == QAbstractSocket::ConnectedState)
        channel->close();
    else
        channel->abort();
    channel->deleteLater();
}

bool PushSocket::sendPushText(const QString &text) {
    if (m_state != WebSocketState::open) {
        log(QStringLiteral("ws send message skip for current state is ") + memberName(m_state),
            WSLogLevel::error);
        return false;
    }
    log(QStringLiteral("ws send message: ") + text, WSLogLevel::debug);
    return writeToSocket(text);
}

bool PushSocket::writeToSocket(const QString &text) {
    if (!m_channel) {
        log(QStringLiteral("ws send message error: no connection"), WSLogLevel::error);
        return false;
    }
    const qint64 sent = m_channel->sendTextMessage(text);
    // sendTextMessage() reports bytes, so the comparison uses the UTF-8 size: "é" has length 1 but
    // needs 2 bytes.
    if (sent < text.toUtf8().size()) {
        log(QStringLiteral("ws send message error: ") + maskedLogText(m_channel->errorString()),
            WSLogLevel::error);
        return false;
    }
    return true;
}

// Works from any state. During an attempt, the changed state makes the waiting openPushSocket()
// stop; after a failure, the pending reconnect is cancelled. The connectivity subscription stays,
// but a recovery event acts only on a failed socket.
void PushSocket::closePushSocket() {
    log(QStringLiteral("ws close socket"), WSLogLevel::info);
    destroyReconnectTimer(true);
    destroySocket();
    if (m_state == WebSocketState::closed)
        log(QStringLiteral("ws close socket skip, already closed!"), WSLogLevel::warning);
    else
        setState(WebSocketState::closed);
}

QCoro::Task<bool> PushSocket::pushNetworkAvailable() {
    // Once known, the answer is kept and only change events replace it. If the service throws,
    // nothing is stored and the next call asks again.
    if (m_networkAvailable)
        co_return *m_networkAvailable;
    // Subscribed before the service is asked, so a change during the wait is not missed. The flag
    // prevents a second connection, which would run the handler twice for each event.
    if (!m_watchingConnectivity) {
        m_watchingConnectivity = true;
        connect(&ConnectivityChanges::instance(), &ConnectivityChanges::changed, this,
                &PushSocket::onConnectivityChanged);
    }
    QPointer<PushSocket> self(this);
    // The copy lives in the coroutine, so the function being awaited survives even if the socket
    // and its options are deleted meanwhile.
    const auto ask = m_options.networkAvailability;
    const bool available = co_await ask();
    if (!self)
        co_return available;
    // A change event that arrived while the service was asked is newer than its answer.
    if (!m_networkAvailable)
        m_networkAvailable = available;
    co_return *m_networkAvailable;
}

void PushSocket::onConnectivityChanged(const QStringList &kinds) {
    log(QStringLiteral("ws connectivity onChanged: ") + kinds.join(QLatin1Char(',')),
        WSLogLevel::debug);
    // Losing the network only updates the stored answer. An open connection is left alone until an
    // error, a close or a missing pong ends it.
    m_networkAvailable = isNetworkAvailable(kinds);
    if (*m_networkAvailable)
        reconnectOnNetworkRecovery();
}

void PushSocket::reconnectOnNetworkRecovery() {
    if (m_networkAvailable.value_or(false) && m_state == WebSocketState::failed)
        runDetached(QPointer<PushSocket>(this), WSReconnectReason::networkRecovery);
}

// The timer fires once, and onPingDue() arms the next one after each ping.
void PushSocket::schedulePing() {
    m_pingTimer = m_options.timers(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_options.pingInterval),
        [this] { onPingDue(); });
}

void PushSocket::onPingDue() {
    if (m_state != WebSocketState::open || !m_channel)
        return;
    if (m_awaitingPong) {
        // The peer let a whole interval pass without answering: the connection is dead.
        QPointer<QWebSocket> channel = m_channel;
        // abort() may emit disconnected at once, in which case handleSocketDone() has already run
        // and the state is failed. The check below runs it by hand only if that did not happen, so
        // the loss is handled once.
        channel->abort();
        if (m_state == WebSocketState::open && m_channel == channel)
            handleSocketDone();
        return;
    }
    // At the default 10 s interval, a ping sent at 10 s with no pong by 20 s makes the next call
    // drop the connection.
    m_awaitingPong = true;
    m_channel->ping();
    schedulePing();
}

} // namespace app::signedin
