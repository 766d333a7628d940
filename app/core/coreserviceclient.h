#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace app {

// A one-shot asynchronous bool: the wait for one reply of the service.
class ServiceReplyWait : public QObject {
    Q_OBJECT

public:
    void complete(bool outcome);
    [[nodiscard]] std::optional<bool> outcome() const { return m_outcome; }

Q_SIGNALS:
    void completed(bool outcome);

private:
    std::optional<bool> m_outcome;
};

// The service writes its replies without a delimiter, and a fast one writes two replies in one go
// ("128_config|success128|success", "128|fail129|success"): a chunk is cut where a reply key
// directly follows a reply whose outcome is one word of letters, as every outcome the service
// writes is. Any other text, a key inside free text included, stays one message; an empty chunk
// gives no piece.
[[nodiscard]] QList<QByteArray> splitServiceReplies(const QByteArray &chunk);

// The inputs of one start message besides the prepared configuration.
struct StartMessageInput {
    std::optional<QString> processName;
    QString key;
    bool isProxy = false;
    QString proxyPort;
    QString interfaceName;
    QString configDir;
    QString velonetConfig;
    QString tunnelIpv4Address;
    QString tunnelIpv6Address;
    QString adapterName;
    QString batPath;
    std::optional<QString> fakeIpRange;
    std::optional<QStringList> domainSuffixes;
};

// The application's road to the network core, which runs inside the Quendral service: control
// codes through the service manager and one TCP connection on 127.0.0.1 for the start message and
// the service's replies.
class CoreServiceClient : public QObject {
    Q_OBJECT

public:
    static constexpr int startCode = 128;
    static constexpr int stopCode = 129;
    static constexpr int reloadCode = 130;
    static constexpr int startMonitorCode = 136;
    static constexpr int stopMonitorCode = 137;
    static constexpr quint16 defaultServicePort = 23333;
    // The service has this long to answer a request before the request counts as failed.
    static constexpr std::chrono::milliseconds defaultReplyTimeout{30000};
    // Pause before the socket connects again, so a stopped service does not spin the event loop.
    static constexpr std::chrono::milliseconds reconnectDelay{500};

    explicit CoreServiceClient(QObject *parent = nullptr);
    ~CoreServiceClient() override;

    // The process's client, created on first use and never destroyed.
    static CoreServiceClient &instance();

    [[nodiscard]] const QString &serviceName() const { return m_serviceName; }
    [[nodiscard]] const std::optional<QString> &processName() const { return m_processName; }
    [[nodiscard]] const QString &coreDirectory() const { return m_coreDirectory; }
    [[nodiscard]] quint16 servicePort() const { return m_servicePort; }
    void configure(QString serviceName, QString processName, QString coreDirectory,
                   std::function<void()> onCoreDied);
    void setServicePort(quint16 port) { m_servicePort = port; }
    void setReplyTimeout(std::chrono::milliseconds timeout) { m_replyTimeout = timeout; }

    // Full path of the adapter script in the core directory.
    [[nodiscard]] QString setIpScriptPath() const;

    static bool controlService(const QString &serviceName, int code);
    bool sendServiceCommand(int code, const std::function<void()> &onFailure = {});

    // Connects and returns after the first attempt; the socket then keeps itself connected.
    QCoro::Task<> connectServiceSocket();
    // Whether a socket is connected to the verified service.
    [[nodiscard]] bool isSocketReady() const;

    // Every message a received chunk holds, in order.
    void handleServiceReply(const QByteArray &bytes);
    void _sendMsgOnSocket(const QString &prefix, const QString &body);

    [[nodiscard]] static QString buildStartMessage(const StartMessageInput &input);
    QCoro::Task<std::optional<QString>> prepareCoreConfig(QString configJson, bool isProxy,
                                                          QString key);

    QCoro::Task<bool> sendCoreConfig(QString startMessage);
    QCoro::Task<bool> startVeloNet();
    QCoro::Task<bool> startMonitor();
    // The stop sequence. A stop also ends every start under way (standDownStarts). When it ends
    // unconfirmed and the service confirms it later, while no start has begun and the connection
    // still counts as connected, the disconnected state is reported then: the core is down.
    QCoro::Task<bool> stopVeloNet();

    // A stop, a sign-out or a clean-up ends the starts under way: each start keeps the generation
    // it began in and, after every wait, goes on only while no stop has come since. A start that
    // was stood down sends nothing more (no configuration, no 128, no 136) and reports no state.
    [[nodiscard]] quint64 startGeneration() const { return m_startGeneration; }
    [[nodiscard]] bool isStoodDown(quint64 generation) const {
        return generation != m_startGeneration;
    }
    // Ends the starts under way; their open waits answer false on the next turn of the event loop.
    void standDownStarts();

    QCoro::Task<bool> startCoreSession(QString configJson, bool isProxy, QString proxyPort,
                                       QString key, QString tunnelIpv4, QString tunnelIpv6,
                                       std::optional<QString> fakeIpRange,
                                       std::optional<QStringList> domainSuffixes, int metric);
    // The whole start for the CoreConfig JSON of generateConfig; reports state 2 or 0, or nothing
    // when a stop came meanwhile.
    QCoro::Task<bool> startCore(QString configJson);
    // Reports state 1, stops the running core (its answer does not matter) and starts it again;
    // a stop that comes meanwhile ends it as it ends a start.
    QCoro::Task<bool> restartCore(QString configJson);
    // Starts the core for a speed test through the given exit location, without waiting.
    void connectForSpeedTest(nlohmann::ordered_json exitLocation);
    // The same start, awaited: true once the core is up (state 2 reported); false when no
    // configuration could be generated or the core did not start. Never throws.
    QCoro::Task<bool> startForSpeedTest(nlohmann::ordered_json exitLocation);

private:
    struct PreparedConfig {
        QString interfaceName;
        QString encrypted;
    };
    QCoro::Task<std::optional<PreparedConfig>> prepare(QString configJson, bool isProxy,
                                                       QString key);
    std::shared_ptr<ServiceReplyWait> openWait(std::shared_ptr<ServiceReplyWait> &field,
                                               const char *logLine);
    QCoro::Task<bool> awaitWait(std::shared_ptr<ServiceReplyWait> wait);
    // The stop sequence without standing the starts down: the restart's own stop, and the stop
    // after a start that failed.
    QCoro::Task<bool> runStopSequence();
    static void completeWait(const std::shared_ptr<ServiceReplyWait> &wait, const char *name,
                             bool outcome);
    void completeStopWaits(const char *name, bool outcome);
    void takeLateStopAnswer(bool outcome);
    void handleServiceMessage(const QByteArray &message);
    bool peerIsService() const;
    void scheduleReconnect();
    void dropSocket();

    QString m_serviceName = QStringLiteral("Quendral");
    std::optional<QString> m_processName;
    QString m_coreDirectory;
    std::function<void()> m_onCoreDied;
    quint16 m_servicePort = defaultServicePort;
    std::chrono::milliseconds m_replyTimeout = defaultReplyTimeout;

    QPointer<QTcpSocket> m_socket;
    QTimer m_reconnect;
    bool m_socketVerified = false;
    // The refusal of a foreign listener is logged when it begins, not at every retry.
    bool m_refusalLogged = false;

    std::shared_ptr<ServiceReplyWait> m_sendVeloNetConfigCompleter;
    std::shared_ptr<ServiceReplyWait> m_startVeloNetCompleter;
    std::shared_ptr<ServiceReplyWait> m_stopVeloNetCompleter;
    std::shared_ptr<ServiceReplyWait> m_startMonitorCompleter;
    // Every stop still waiting: stops overlap (a sign-out during the user's stop, the user's stop
    // during a restart's), and a stop answer tells each of them the core's state, so none is left
    // to run out and report the core as running.
    QList<std::shared_ptr<ServiceReplyWait>> m_openStopWaits;
    quint64 m_startGeneration = 0;
    // The last stop ended unconfirmed (its wait ran out, or its code did not reach the service)
    // and no start has begun since: a stop answer that comes now is that stop's.
    bool m_stopUnconfirmed = false;
};

} // namespace app
