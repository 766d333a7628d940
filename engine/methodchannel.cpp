/*
 * Carries method calls between host and application by looking up a handler under the receiving
 * side and the channel name. A MethodChannel installs its handler under its own side and sends to
 * the opposite one, so both ends share a name but not a table. Results and errors come out where
 * the returned task is awaited.
 */
#include "engine/methodchannel.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace engine {

// The base class is initialised first, so the what() text is built before code and message are
// moved into the members.
MethodCallError::MethodCallError(QString code, QString message, QVariant details)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()),
      m_code(std::move(code)), m_message(std::move(message)), m_details(std::move(details)) {}

MethodCallError MethodCallError::notImplemented(const QString &channel, const QString &method) {
    return MethodCallError(
        kNotImplemented,
        QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel));
}

// Each side holds one handler per channel name, so a second call replaces the first.
void Messenger::setHandler(ChannelSide side, const QString &channel, MethodHandler handler) {
    auto &handlers = m_handlers[int(side)];
    if (handler)
        handlers.insert(channel, std::move(handler));
    else
        handlers.remove(channel);
}

bool Messenger::hasHandler(ChannelSide side, const QString &channel) const {
    return m_handlers[int(side)].contains(channel);
}

// Channel and call are taken by value because the coroutine still needs them after the pause, when
// the caller's own variables may be gone.
QCoro::Task<QVariant> Messenger::send(ChannelSide to, QString channel, MethodCall call) {
    // Let the caller's stack unwind first, as a message through the engine would.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Looked up after the pause, so a handler installed or removed in the meantime counts.
    const auto it = m_handlers[int(to)].constFind(channel);
    if (it == m_handlers[int(to)].constEnd())
        throw MethodCallError::notImplemented(channel, call.method);
    // The handler may be replaced while this call runs; keep our own copy.
    const MethodHandler handler = *it;
    co_return co_await handler(std::move(call));
}

Messenger &Messenger::instance() {
    static Messenger messenger;
    return messenger;
}

MethodChannel::MethodChannel(QString name, ChannelSide side, Messenger *messenger)
    : m_name(std::move(name)), m_side(side), m_messenger(messenger) {}

void MethodChannel::setMethodCallHandler(MethodHandler handler) {
    m_messenger->setHandler(m_side, m_name, std::move(handler));
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
    const ChannelSide other = m_side == ChannelSide::Host ? ChannelSide::App : ChannelSide::Host;
    return m_messenger->send(other, m_name, MethodCall{std::move(method), std::move(arguments)});
}

} // namespace engine
