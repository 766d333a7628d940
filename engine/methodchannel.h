#pragma once

#include "engine/engine_export.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stdexcept>

namespace engine {

struct MethodCall {
    QString method;
    QVariant arguments;
};

// The failure of a method call: the handler's error, or "notImplemented" when the channel has no
// handler or the handler does not know the method.
class PLIMO_ENGINE_EXPORT MethodCallError : public std::runtime_error {
public:
    MethodCallError(QString code, QString message, QVariant details = {});

    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QVariant &details() const { return m_details; }
    [[nodiscard]] bool isNotImplemented() const { return m_code == kNotImplemented; }

    static MethodCallError notImplemented(const QString &channel, const QString &method);

    static inline const QString kNotImplemented = QStringLiteral("notImplemented");

private:
    QString m_code;
    QString m_message;
    QVariant m_details;
};

// A handler answers the call's result or throws MethodCallError.
using MethodHandler = std::function<QCoro::Task<QVariant>(MethodCall)>;

// The two ends of every channel: the host's plug-ins and the application.
enum class ChannelSide { Host, App };

// Routes method calls between the two sides. Calls are asynchronous: a handler runs from the event
// loop, never inside the caller's stack.
class PLIMO_ENGINE_EXPORT Messenger : public QObject {
    Q_OBJECT
public:
    // Installs the handler that serves calls arriving at `side` on `channel`; an empty handler
    // removes it.
    void setHandler(ChannelSide side, const QString &channel, MethodHandler handler);
    [[nodiscard]] bool hasHandler(ChannelSide side, const QString &channel) const;

    QCoro::Task<QVariant> send(ChannelSide to, QString channel, MethodCall call);

    // The process's messenger (one engine per process).
    static Messenger &instance();

private:
    QHash<QString, MethodHandler> m_handlers[2];
};

// One named channel seen from one side: its handler serves the other side's calls, invokeMethod
// calls the other side's handler.
class PLIMO_ENGINE_EXPORT MethodChannel {
public:
    MethodChannel(QString name, ChannelSide side, Messenger *messenger = &Messenger::instance());

    void setMethodCallHandler(MethodHandler handler);
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

    [[nodiscard]] const QString &name() const { return m_name; }

private:
    QString m_name;
    ChannelSide m_side;
    Messenger *m_messenger;
};

} // namespace engine
