#include "app/signedin/pushchannelmanager.h"

#include "app/api/backendapi.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/signedin/signingeneration.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace app::signedin {

namespace {

QString statusText(int code) {
    return QStringLiteral("{\"code\":%1}").arg(code);
}

QCoro::Task<> startOpen(QPointer<PushSocket> socket) {
    if (!socket)
        co_return;
    try {
        co_await socket->openPushSocket(false);
    } catch (...) {
    }
}

// The notice's kind as the backend sent it, when it is a whole number. The record reads integer
// fields the lenient way and takes 5010.5 for 5010; a kind is never a fraction, so such a notice
// is of no kind the client knows.
std::optional<qint64> wholeOperateCode(const nlohmann::ordered_json &message,
                                       const PushMessage &record) {
    if (!record.data || !record.data->operateCode)
        return std::nullopt;
    const QString text = jsonValueText(jsonMember(jsonMember(message, "data"), "operateCode"));
    if (parseIntegerText(text))
        return record.data->operateCode;
    const std::optional<double> real = parseRealText(text);
    if (!real || !std::isfinite(*real) || std::trunc(*real) != *real)
        return std::nullopt;
    return record.data->operateCode;
}

} // namespace

void writePushLog(const QString &message, WSLogLevel level) {
    if (severity(level) >= 2000)
        writeInfoLog(message);
}

PushChannelManager &PushChannelManager::instance() {
    static PushChannelManager manager;
    return manager;
}

QCoro::Task<> PushChannelManager::pushChannelInitHook() {
    co_return;
}

QCoro::Task<> PushChannelManager::connectPushChannel() {
    // Signed out, the backend refuses the handshake, and the socket would go on asking.
    if (!isSignedIn()) {
        writeInfoLog(QStringLiteral("websocket not connected: signed out"));
        co_return;
    }
    const quint64 signIn = currentSignIn();
    const std::optional<AccountInfo> account = currentAccountInfo();
    const QString email = account ? account->email.value_or(QString()) : QString();
    const qint64 companyId = account ? account->companyID.value_or(-1) : -1;
    const qint64 groupId = account ? account->groupID.value_or(-1) : -1;
    const QString uuid = account ? account->uuid.value_or(QString()) : QString();
    const QString deviceCode = co_await getDeviceCode();
    // The sign-out that came meanwhile has closed the channel already: nothing would close
    // this one.
    if (!signInHolds(signIn)) {
        writeInfoLog(QStringLiteral("websocket not connected: the sign-in has ended"));
        co_return;
    }

    // Joined as they are: the backend reads the parts back by the underscores.
    const QString urlText =
        AppContext::instance().config().webSocketUrl + QStringLiteral("?userIds=") + email + u'_' +
        QString::number(companyId) + u'_' + QString::number(groupId) + u'_' + deviceCode;
    QMap<QString, QString> headers;
    headers.insert(QStringLiteral("x-token"), currentToken());
    headers.insert(QStringLiteral("x-user-id"), uuid);

    writeInfoLog(QStringLiteral("连接websocket--") + urlText);
    const QUrl uri(urlText, QUrl::StrictMode);
    if (!uri.isValid() || uri.host().isEmpty() ||
        (uri.scheme() != QLatin1String("ws") && uri.scheme() != QLatin1String("wss"))) {
        writeInfoLog(QStringLiteral("websocket uri 解析失败"));
        co_return;
    }

    // Only after the device code is known: two starts that overlap still leave one socket.
    closePushChannel();

    PushSocket::Options options;
    options.uri = uri;
    options.headers = headers;
    options.log = writePushLog;
    // Until the sign-out clean-up closes it, the channel of an ended sign-in is still open; what
    // the backend says on it concerns that sign-in, not the state the client is in now.
    options.onMessage = [signIn](const QString &text) {
        if (!signInHolds(signIn)) {
            writeInfoLog(QStringLiteral("websocket message of an ended sign-in ignored"));
            return;
        }
        instance().handlePushMessage(text);
    };
    // The socket reports its own opening, not whichever socket is current by then.
    auto opened = std::make_shared<QPointer<PushSocket>>();
    options.onOpen = [opened, signIn](bool reconnect) {
        if (*opened)
            instance().onPushChannelOpened(*opened, reconnect && signInHolds(signIn));
    };
    if (m_timers)
        options.timers = m_timers;
    auto *socket = new PushSocket(std::move(options), this);
    *opened = socket;
    m_socket = socket;
    startOpen(QPointer<PushSocket>(socket));
}

void PushChannelManager::onPushChannelOpened(PushSocket *socket, bool reconnect) {
    writeInfoLog(QStringLiteral("websocket 已连接"));
    SessionState &session = SessionState::instance();
    if (!reconnect || session.isSignedOut())
        return;
    const int code = session.isConnected() ? 5040 : 5050;
    socket->sendPushText(statusText(code));
}

void PushChannelManager::handlePushMessage(const QString &text) {
    writeInfoLog(QStringLiteral("接收到消息----") + text);
    std::optional<qint64> operateCode;
    try {
        // A message nested deeper than any record is no message of ours either.
        const std::optional<nlohmann::ordered_json> json = parseBoundedJson(text.toStdString());
        if (!json || !json->is_object())
            return;
        operateCode = wholeOperateCode(*json, pushMessageFromJson(*json));
    } catch (const std::exception &) {
        // Not a message of ours: the socket stays open and nothing happens.
        return;
    }
    if (operateCode == 5010) {
        writeInfoLog(QStringLiteral("接收到离线5010"));
        // The acknowledgement goes first: signing out closes the channel.
        writeInfoLog(QStringLiteral("websocket_发送离线确认code"));
        sendPushStatusCode(5011);
        SessionState::instance().signState() = SignState::offLine();
    } else if (operateCode == 5030) {
        writeInfoLog(QStringLiteral("接收到离线5030"));
        SessionState::instance().signState() = SignState::offLine();
    }
}

void PushChannelManager::sendPushStatusCode(int code) {
    if (m_socket)
        m_socket->sendPushText(statusText(code));
}

void PushChannelManager::closePushChannel() {
    if (!m_socket)
        return;
    PushSocket *socket = m_socket;
    m_socket = nullptr;
    socket->closePushSocket();
    // Later: this may run inside one of the socket's own handlers.
    socket->deleteLater();
}

} // namespace app::signedin
