#pragma once

#include "app/signedin/pushsocket.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace app::signedin {

// The one push channel of the process: builds the socket for the signed-in account, acts on the
// backend's messages and sends the client's status codes.
class PushChannelManager : public QObject {
    Q_OBJECT

public:
    static PushChannelManager &instance();

    // Opens a new socket for the signed-in account; a socket opened before is closed first, so a
    // second start leaves no socket behind that keeps reconnecting. Nothing while signed out, nor
    // when the sign-in has ended before the socket is made. Messages that arrive on the socket
    // once its sign-in has ended are ignored.
    QCoro::Task<> connectPushChannel();
    void handlePushMessage(const QString &text);
    // {"code":N} on the current socket; nothing without one.
    void sendPushStatusCode(int code);
    // Closes the current socket and forgets it; harmless without one.
    void closePushChannel();

    // What the start-up chain awaits: no step of its own.
    static QCoro::Task<> pushChannelInitHook();

    [[nodiscard]] PushSocket *currentSocket() const { return m_socket; }

    // The timers of the sockets made from now on (tests run them by hand).
    void setTimerSource(PushTimerSource timers) { m_timers = std::move(timers); }

private:
    PushChannelManager() = default;
    void onPushChannelOpened(PushSocket *socket, bool reconnect);

    QPointer<PushSocket> m_socket;
    PushTimerSource m_timers;
};

// The push channel's log lines that reach the app log: every level from debug up, unencrypted.
void writePushLog(const QString &message, WSLogLevel level);

} // namespace app::signedin
