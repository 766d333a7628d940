#pragma once

#include "engine/methodchannel.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>

namespace fakes {

struct CallOutcome {
    QVariant value;
    // The error code of a failed call ("notImplemented", ...); empty after success.
    QString error;
    bool finished = false;
};

// Calls a method from the application's side and returns at once; the outcome fills in (and
// `finished` turns true) when the call answers.
std::shared_ptr<CallOutcome> startCallFromApp(const QString &channel, const QString &method,
                                              const QVariant &arguments = {});

// Calls a method from the application's side and runs the event loop until it answers.
CallOutcome callFromApp(const QString &channel, const QString &method,
                        const QVariant &arguments = {}, int timeoutMs = 5000);

// The application's side of a channel that records every call it receives and answers null.
class RecordingAppChannel {
public:
    explicit RecordingAppChannel(const QString &channel);
    ~RecordingAppChannel();

    struct Call {
        QString method;
        QVariant arguments;
    };
    [[nodiscard]] const QList<Call> &calls() const { return *m_calls; }
    [[nodiscard]] QStringList methods() const;
    // The values of `key` in the map arguments of the calls of `method`, in order.
    [[nodiscard]] QVariantList values(const QString &method, const QString &key) const;
    void clear() { m_calls->clear(); }

private:
    engine::MethodChannel m_channel;
    std::shared_ptr<QList<Call>> m_calls;
};

// The host's side of a channel, as a plug-in would serve it: records every call it receives and
// answers through `answer` (null without one; the answer may throw MethodCallError).
class FakeHostChannel {
public:
    using Answer = std::function<QCoro::Task<QVariant>(engine::MethodCall call)>;

    explicit FakeHostChannel(const QString &channel);
    ~FakeHostChannel();

    void setAnswer(Answer answer) { *m_answer = std::move(answer); }
    [[nodiscard]] const QList<engine::MethodCall> &calls() const { return *m_calls; }
    [[nodiscard]] QStringList methods() const;
    void clear() { m_calls->clear(); }

private:
    engine::MethodChannel m_channel;
    std::shared_ptr<QList<engine::MethodCall>> m_calls;
    std::shared_ptr<Answer> m_answer;
};

} // namespace fakes
