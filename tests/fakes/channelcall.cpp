/*
 * Lets a test play either end of a method channel: call a host as the application would, or stand
 * in for one side and record what arrives. Calls run in a coroutine that fills a shared
 * CallOutcome, which callFromApp waits for on the event loop. The two channel classes share their
 * records with their handlers through shared pointers and take the handler out when destroyed.
 */
#include "tests/fakes/channelcall.h"

#include <QTest>

#include <memory>

namespace fakes {

namespace {

// The coroutine holds its own share of the outcome, so a late answer still has somewhere to go
// after the caller has given up.
QCoro::Task<> run(QString channel, QString method, QVariant arguments,
                  std::shared_ptr<CallOutcome> outcome) {
    try {
        const engine::MethodChannel app(channel, engine::ChannelSide::App);
        outcome->value = co_await app.invokeMethod(method, arguments);
    } catch (const engine::MethodCallError &error) {
        outcome->error = error.code();
    }
    // Set last, after the value or error, because waiters read those as soon as it turns true.
    outcome->finished = true;
}

} // namespace

std::shared_ptr<CallOutcome> startCallFromApp(const QString &channel, const QString &method,
                                              const QVariant &arguments) {
    auto outcome = std::make_shared<CallOutcome>();
    run(channel, method, arguments, outcome);
    return outcome;
}

CallOutcome callFromApp(const QString &channel, const QString &method, const QVariant &arguments,
                        int timeoutMs) {
    auto outcome = startCallFromApp(channel, method, arguments);
    // After a timeout finished stays false, and the returned copy no longer changes if the answer
    // comes later.
    if (!QTest::qWaitFor([&outcome] { return outcome->finished; }, timeoutMs))
        outcome->error = QStringLiteral("timedOut");
    return *outcome;
}

RecordingAppChannel::RecordingAppChannel(const QString &channel)
    : m_channel(channel, engine::ChannelSide::App), m_calls(std::make_shared<QList<Call>>()) {
    m_channel.setMethodCallHandler(
        [calls = m_calls](engine::MethodCall call) -> QCoro::Task<QVariant> {
            calls->append({call.method, call.arguments});
            co_return QVariant();
        });
}

RecordingAppChannel::~RecordingAppChannel() {
    m_channel.setMethodCallHandler({});
}

QStringList RecordingAppChannel::methods() const {
    QStringList names;
    for (const Call &call : *m_calls)
        names << call.method;
    return names;
}

// A call of the method without the key still adds an invalid QVariant, so the result has one entry
// for each such call.
QVariantList RecordingAppChannel::values(const QString &method, const QString &key) const {
    QVariantList result;
    for (const Call &call : *m_calls) {
        if (call.method == method)
            result << call.arguments.toMap().value(key);
    }
    return result;
}

namespace {

// The answer is read when a call arrives, so setAnswer also works after construction. As a
// parameter, the shared pointer lives in the coroutine's frame and does not depend on the
// handler's captures.
QCoro::Task<QVariant> answerCall(std::shared_ptr<FakeHostChannel::Answer> answer,
                                 engine::MethodCall call) {
    if (!*answer)
        co_return QVariant();
    co_return co_await (*answer)(std::move(call));
}

} // namespace

FakeHostChannel::FakeHostChannel(const QString &channel)
    : m_channel(channel, engine::ChannelSide::Host),
      m_calls(std::make_shared<QList<engine::MethodCall>>()), m_answer(std::make_shared<Answer>()) {
    m_channel.setMethodCallHandler(
        [calls = m_calls, answer = m_answer](engine::MethodCall call) -> QCoro::Task<QVariant> {
            // The record takes its copy first, because the next line moves the call away.
            calls->append(call);
            return answerCall(answer, std::move(call));
        });
}

FakeHostChannel::~FakeHostChannel() {
    m_channel.setMethodCallHandler({});
}

QStringList FakeHostChannel::methods() const {
    QStringList names;
    for (const engine::MethodCall &call : *m_calls)
        names << call.method;
    return names;
}

} // namespace fakes
