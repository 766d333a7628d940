/*
 * Drives the core through a Windows service over two paths: control codes go through the service
 * manager, while the start message and the replies travel over a local TCP socket. A start
 * prepares and encrypts the configuration, sends it, then starts the core and the monitor, each
 * step waiting for its reply. Waits are shared objects that a reply, a failed command, a stop or a
 * timeout settles, whichever comes first. A generation counter, raised by each stop, lets a
 * suspended start notice that it has been overtaken. The socket reconnects by itself and carries
 * messages only after its peer has been checked.
 */
#include "app/core/coreserviceclient.h"

#include "app/core/coreseams.h"
#include "app/core/devicequeries.h"
#include "app/core/platformfacilities.h"
#include "app/core/systemintegration.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/applogger.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace app {

namespace {

Q_LOGGING_CATEGORY(lcService, "plimox.core.service")

using Json = nlohmann::ordered_json;

// The key is the prefix matched in a reply; the name serves the log alone.
struct ReplyKey {
    const char *key;
    const char *name;
};

// In this order: the first key a text begins with is the one it answers.
constexpr ReplyKey replyKeys[] = {
    {"128_config|", "sendVeloNetConfigCompleter"},
    {"128|", "startVeloNetCompleter"},
    {"129|", "stopVeloNetCompleter"},
    {"130|", "reloadVeloNetCompleter"},
    {"136|", "startMonitorCompleter"},
};

// The length of the reply key that begins at `at`, 0 when none does.
qsizetype replyKeyLengthAt(QByteArrayView chunk, qsizetype at) {
    const QByteArrayView rest = chunk.sliced(at);
    for (const ReplyKey &reply : replyKeys)
        if (rest.startsWith(QByteArrayView(reply.key)))
            return qsizetype(std::strlen(reply.key));
    return 0;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

QString cutAtSlash(const QString &address) {
    const qsizetype slash = address.indexOf('/');
    return slash < 0 ? address : address.left(slash);
}

// Accepts a port written either as a number or as text: 7890 and "7890" give the same result.
// Null, booleans, arrays and objects give an empty string.
QString jsonText(const Json &value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    if (value.is_number())
        return QString::fromStdString(value.dump());
    return {};
}

// A missing key and a value of another type look the same to the caller: an empty string.
QString stringField(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() || !it->is_string() ? QString()
                                                  : QString::fromStdString(it->get<std::string>());
}

// Malformed text throws from the parser and any other JSON value throws here, so callers can use
// find() and value() on the result without testing its type.
Json decodeObject(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (!json.is_object())
        throw std::runtime_error("the core configuration is not a JSON object");
    return json;
}

} // namespace

// TCP keeps no message boundaries, so two replies can arrive in one read: 128|success129|success
// becomes 128|success and 129|success. No byte is dropped; joined again, the pieces give the
// chunk. Text that does not begin with a reply key stays whole, up to the end of the chunk.
QList<QByteArray> splitServiceReplies(const QByteArray &chunk) {
    const QByteArrayView text(chunk);
    QList<QByteArray> pieces;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.size();
        if (const qsizetype key = replyKeyLengthAt(text, start); key > 0) {
            qsizetype outcomeEnd = start + key;
            while (outcomeEnd < text.size() && isAsciiLetter(text[outcomeEnd]))
                ++outcomeEnd;
            // A cut needs at least one letter of outcome and another key right after it. Without
            // both, the rest of the chunk is one piece, so 128|success alone is not divided.
            if (outcomeEnd > start + key && outcomeEnd < text.size() &&
                replyKeyLengthAt(text, outcomeEnd) > 0)
                end = outcomeEnd;
        }
        pieces << chunk.mid(start, end - start);
        start = end;
    }
    return pieces;
}

// The first outcome wins and later calls do nothing, which is why a reply, a stop and the timeout
// may all try to settle the same wait. The outcome is stored before the signal, so a receiver
// resumed by it can read the value.
void ServiceReplyWait::complete(bool outcome) {
    if (m_outcome)
        return;
    m_outcome = outcome;
    Q_EMIT completed(outcome);
}

CoreServiceClient::CoreServiceClient(QObject *parent) : QObject(parent) {
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        // Detached: the attempt reports through the log and schedules the next one itself.
        connectServiceSocket();
    });
}

CoreServiceClient::~CoreServiceClient() = default;

// Created at first use and not destroyed at exit, so code that runs late in the shutdown can still
// reach it.
CoreServiceClient &CoreServiceClient::instance() {
    static auto *client = new CoreServiceClient();
    return *client;
}

// The service name set here is used for control codes and the peer check, and also goes into the
// start message as the adapter name.
void CoreServiceClient::configure(QString serviceName, QString processName, QString coreDirectory,
                                  std::function<void()> onCoreDied) {
    m_serviceName = std::move(serviceName);
    m_processName = std::move(processName);
    m_coreDirectory = std::move(coreDirectory);
    m_onCoreDied = std::move(onCoreDied);
}

QString CoreServiceClient::setIpScriptPath() const {
    return m_coreDirectory + QStringLiteral("/setIp.bat");
}

// The result tells whether the code was delivered, not whether the service did the work; that
// answer comes as a reply on the socket. Each handle opened is closed on the way out, the service
// before the manager.
bool CoreServiceClient::controlService(const QString &serviceName, int code) {
    platform::ServiceManager &manager = *platformFacilities().serviceManager;
    const platform::ScHandle scm = manager.openSCManager(platform::ServiceAccess::ScManagerConnect);
    if (scm == 0)
        return false;
    const platform::ScHandle service =
        manager.openService(scm, serviceName, platform::ServiceAccess::ServiceUserDefinedControl);
    if (service == 0) {
        manager.closeServiceHandle(scm);
        return false;
    }
    platform::ServiceStatus status;
    const bool sent = manager.controlService(service, std::uint32_t(code), &status);
    manager.closeServiceHandle(service);
    manager.closeServiceHandle(scm);
    return sent;
}

// The failure callback runs before this returns. A caller that settles its wait there finds the
// outcome already present when it comes to await it.
bool CoreServiceClient::sendServiceCommand(int code, const std::function<void()> &onFailure) {
    const bool sent = controlService(m_serviceName, code);
    if (!sent && onFailure)
        onFailure();
    return sent;
}

bool CoreServiceClient::isSocketReady() const {
    return m_socket && m_socketVerified && m_socket->state() == QAbstractSocket::ConnectedState;
}

// The start message carries the account's rules key, so it goes only to the process the service
// manager knows as the service: every listener that would take connections to the port must be it.
bool CoreServiceClient::peerIsService() const {
    PlatformFacilities &facilities = platformFacilities();
    platform::ServiceManager &manager = *facilities.serviceManager;
    // Zero stands for no running service: it remains when a handle cannot be opened, the query
    // fails or the state is not Running, and the check then refuses the peer.
    std::uint32_t servicePid = 0;
    if (const platform::ScHandle scm =
            manager.openSCManager(platform::ServiceAccess::ScManagerConnect)) {
        if (const platform::ScHandle service = manager.openService(
                scm, m_serviceName, platform::ServiceAccess::ServiceQueryStatus)) {
            platform::ServiceStatusProcess status;
            if (manager.queryServiceStatusEx(service, &status) &&
                status.currentState == platform::ServiceState::Running)
                servicePid = status.processId;
            manager.closeServiceHandle(service);
        }
        manager.closeServiceHandle(scm);
    }
    if (servicePid == 0)
        return false;
    const QList<std::uint32_t> owners =
        platform::listenersAccepting(facilities.tcpTable->extendedTcpTable(),
                                     QHostAddress(QHostAddress::LocalHost), m_servicePort);
    if (owners.isEmpty())
        return false;
    // One listener owned by another process is enough to refuse, since the connection could have
    // landed there. An empty owner list was refused above because it proves nothing about the
    // peer.
    for (const std::uint32_t owner : owners)
        if (owner != servicePid)
            return false;
    return true;
}

// The member is cleared first, so a suspended connection attempt sees that its socket is no longer
// current and leaves. Disconnecting before abort() keeps the abort from triggering another
// reconnect, and deleteLater() is needed because this can run inside one of the socket's own
// signals.
void CoreServiceClient::dropSocket() {
    m_socketVerified = false;
    if (QTcpSocket *socket = m_socket.data()) {
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

// Starting a timer that already runs restarts it, so at most one attempt is pending.
void CoreServiceClient::scheduleReconnect() {
    m_reconnect.start(reconnectDelay);
}

QCoro::Task<> CoreServiceClient::connectServiceSocket() {
    QPointer<CoreServiceClient> self(this);
    // This attempt takes the place of the one that was due: one chain of attempts, and a
    // connection made now is not dropped by an attempt scheduled before it.
    m_reconnect.stop();
    dropSocket();
    QPointer<QTcpSocket> socket = new QTcpSocket(this);
    m_socket = socket;
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), m_servicePort);
    // The socket can pass through host lookup and connecting before it settles, so the loop waits
    // for one of the two final states and tests the guarded pointer again after each signal.
    while (socket && socket->state() != QAbstractSocket::ConnectedState &&
           socket->state() != QAbstractSocket::UnconnectedState)
        co_await qCoro(socket.data(), &QAbstractSocket::stateChanged);
    // An attempt that was replaced leaves without scheduling anything; the attempt that took its
    // place owns the retry.
    if (!self || !socket || socket != m_socket)
        co_return;

    if (socket->state() != QAbstractSocket::ConnectedState) {
        qCDebug(lcService).noquote() << "_socket error:" + socket->errorString();
        // Ends the run of refusals, so that the next one is logged again. While refusals follow
        // each other directly, only the first is written.
        m_refusalLogged = false;
        dropSocket();
        scheduleReconnect();
        co_return;
    }
    if (!peerIsService()) {
        if (!m_refusalLogged)
            writeInfoLog(QStringLiteral("service socket refused: the listener on port %1 is not "
                                        "the service %2")
                             .arg(m_servicePort)
                             .arg(m_serviceName));
        m_refusalLogged = true;
        dropSocket();
        scheduleReconnect();
        co_return;
    }
    m_refusalLogged = false;
    // Set only after the peer check; isSocketReady() depends on it, so a connection that is merely
    // open does not receive the start message.
    m_socketVerified = true;
    connect(socket.data(), &QTcpSocket::readyRead, this, [this, socket] {
        if (socket && socket == m_socket)
            handleServiceReply(socket->readAll());
    });
    // Losing a verified connection starts the chain again. The comparison with m_socket ignores
    // signals of a socket that has been replaced.
    connect(socket.data(), &QAbstractSocket::stateChanged, this,
            [this, socket](QAbstractSocket::SocketState state) {
                if (state != QAbstractSocket::UnconnectedState || !socket || socket != m_socket)
                    return;
                qCDebug(lcService) << "重连 socket";
                dropSocket();
                scheduleReconnect();
            });
}

void CoreServiceClient::handleServiceReply(const QByteArray &bytes) {
    const QPointer<CoreServiceClient> self(this);
    const QList<QByteArray> messages = splitServiceReplies(bytes);
    for (const QByteArray &message : messages) {
        // A completed wait resumes its operation, which may end the client.
        if (!self)
            return;
        handleServiceMessage(message);
    }
}

void CoreServiceClient::handleServiceMessage(const QByteArray &message) {
    // One character per byte: the service's texts are ASCII.
    const QString text = QString::fromLatin1(message);
    qCDebug(lcService).noquote() << "socket received msg: " + text;
    // A death notice is looked for anywhere in the text and comes before the reply keys, so a
    // piece that holds both is handled as a death and settles no wait.
    if (text.contains(QLatin1String("Velonet die")) || text.contains(QLatin1String("Wintun die"))) {
        if (m_onCoreDied)
            m_onCoreDied();
        return;
    }
    for (const ReplyKey &reply : replyKeys) {
        if (!text.startsWith(QLatin1String(reply.key)))
            continue;
        // Everything after the first bar must equal success, in any letter case: 128|Success is
        // true, while 128|failed and an empty outcome are false.
        const QString outcomeText = text.mid(text.indexOf('|') + 1);
        const bool outcome = outcomeText.toLower() == QLatin1String("success");
        const std::string_view key(reply.key);
        if (key == "128_config|")
            completeWait(m_sendVeloNetConfigCompleter, reply.name, outcome);
        else if (key == "128|")
            completeWait(m_startVeloNetCompleter, reply.name, outcome);
        else if (key == "129|")
            completeStopWaits(reply.name, outcome);
        else if (key == "136|")
            completeWait(m_startMonitorCompleter, reply.name, outcome);
        else
            completeWait(nullptr, reply.name, outcome);
        return;
    }
}

void CoreServiceClient::completeWait(const std::shared_ptr<ServiceReplyWait> &wait,
                                     const char *name, bool outcome) {
    qCDebug(lcService).noquote() << QLatin1String(name) + QStringLiteral(" complete ") +
                                        (outcome ? QStringLiteral("true")
                                                 : QStringLiteral("false"));
    if (wait)
        wait->complete(outcome);
}

// One answer settles every stop still open, because overlapping stops ask for the same thing. If
// none was still waiting, the answer is late and goes to takeLateStopAnswer().
void CoreServiceClient::completeStopWaits(const char *name, bool outcome) {
    // Taken first: a waiter resumed here may open a stop of its own, which this answer is not.
    const QList<std::shared_ptr<ServiceReplyWait>> open = std::exchange(m_openStopWaits, {});
    const bool awaited =
        std::any_of(open.begin(), open.end(), [](const auto &wait) { return !wait->outcome(); });
    // Logs the reply and settles the newest wait. That wait may also be in the list taken above,
    // where completing it again has no effect.
    completeWait(m_stopVeloNetCompleter, name, outcome);
    if (!awaited) {
        takeLateStopAnswer(outcome);
        return;
    }
    // The stops that take this answer report what it says themselves.
    m_stopUnconfirmed = false;
    for (const auto &wait : open)
        wait->complete(outcome);
}

// The exchange clears the mark even when the outcome is a failure, so one late answer uses it up
// and a further one changes nothing.
void CoreServiceClient::takeLateStopAnswer(bool outcome) {
    if (!std::exchange(m_stopUnconfirmed, false) || !outcome)
        return;
    // The unconfirmed stop reported the core as running. Any other state has been set since by
    // someone who owns it: a sign-out, a reload, a death notice.
    if (SessionState::instance().connectionState().value().state() != ConnectionState::connected)
        return;
    writeInfoLog(QStringLiteral("stop confirmed late: the core is stopped"));
    // The stop the user asked for ends now, as an announced one: no kill-switch release.
    reportConnectionState(ConnectionState::disconnecting);
    reportConnectionState(ConnectionState::disconnected);
}

// Raising the counter marks starts already under way as overtaken. Settling their waits lets them
// resume soon instead of sitting out the reply timeout.
void CoreServiceClient::standDownStarts() {
    ++m_startGeneration;
    // Copies of the pointers are taken now, so waits opened before the next turn by a newer start
    // are not failed by this stop.
    const QList<std::shared_ptr<ServiceReplyWait>> waits{
        m_sendVeloNetConfigCompleter, m_startVeloNetCompleter, m_startMonitorCompleter};
    // On the next turn: the stop that stands them down sends its own codes first.
    QTimer::singleShot(0, this, [waits] {
        for (const auto &wait : waits)
            if (wait)
                wait->complete(false);
    });
}

// With no verified connection the message is dropped and the caller is not told, so
// sendCoreConfig() tests the socket before it calls this.
void CoreServiceClient::_sendMsgOnSocket(const QString &prefix, const QString &body) {
    qCDebug(lcService) << "_sendMsgOnSocket start}";
    try {
        if (isSocketReady())
            m_socket->write((prefix + body).toUtf8());
    } catch (const std::exception &error) {
        qCDebug(lcService).noquote()
            << "_sendMsgOnSocket error: " + QString::fromUtf8(error.what());
    }
    qCDebug(lcService) << "_sendMsgOnSocket end}";
}

// Optional values are written as null first and removed at the end, so the service sees absent
// keys; empty strings stay. The nrptRule object appears only with at least one suffix, and a null
// inside it is kept because the removal covers the top level alone.
QString CoreServiceClient::buildStartMessage(const StartMessageInput &input) {
    Json message = Json::object();
    message["processName"] =
        input.processName ? Json(input.processName->toStdString()) : Json(nullptr);
    message["key"] = input.key.toStdString();
    message["isProxy"] = input.isProxy;
    message["proxyPort"] = input.proxyPort.toStdString();
    message["interfaceName"] = input.interfaceName.toStdString();
    message["configDir"] = input.configDir.toStdString();
    message["velonetConfig"] = input.velonetConfig.toStdString();
    message["tunnelIpv4Address"] = input.tunnelIpv4Address.toStdString();
    message["tunnelIpv6Address"] = input.tunnelIpv6Address.toStdString();
    message["adapterName"] = input.adapterName.toStdString();
    message["batPath"] = input.batPath.toStdString();
    if (input.domainSuffixes && !input.domainSuffixes->isEmpty()) {
        Json suffixes = Json::array();
        for (const QString &suffix : *input.domainSuffixes)
            suffixes.push_back(suffix.toStdString());
        Json rule = Json::object();
        rule["fakeIpRange"] =
            input.fakeIpRange ? Json(input.fakeIpRange->toStdString()) : Json(nullptr);
        rule["domainSuffix"] = std::move(suffixes);
        message["nrptRule"] = std::move(rule);
    }
    // erase() returns the next element, so the iterator advances only when nothing was removed.
    // The end is read anew each time because erasing from an ordered object moves it.
    for (auto it = message.begin(); it != message.end();) {
        if (it->is_null())
            it = message.erase(it);
        else
            ++it;
    }
    return QString::fromStdString(message.dump());
}

// Looks up the interface first, so that without one it returns before the system proxy is touched.
// The interface name is written into the configuration before encryption, and the plain name is
// returned beside the encrypted text because the start message needs both.
QCoro::Task<std::optional<CoreServiceClient::PreparedConfig>>
CoreServiceClient::prepare(QString configJson, bool isProxy, QString key) {
    const QString interfaceName = defaultInterfaceName();
    if (interfaceName.isEmpty())
        co_return std::nullopt;
    Json config = decodeObject(configJson);
    config["interface_name"] = interfaceName.toStdString();
    const QString port = jsonText(config.value("port", Json()));
    if (isProxy)
        co_await setLocalSystemProxy(port);
    const QString plain = QString::fromStdString(config.dump());
    co_return PreparedConfig{interfaceName, encryptWithKey(key, plain)};
}

// Has the same side effect as a start: with isProxy set, the system proxy is changed here.
QCoro::Task<std::optional<QString>>
CoreServiceClient::prepareCoreConfig(QString configJson, bool isProxy, QString key) {
    const auto prepared = co_await prepare(std::move(configJson), isProxy, std::move(key));
    if (!prepared)
        co_return std::nullopt;
    co_return prepared->encrypted;
}

std::shared_ptr<ServiceReplyWait>
CoreServiceClient::openWait(std::shared_ptr<ServiceReplyWait> &field, const char *logLine) {
    qCDebug(lcService) << logLine;
    // The wait it replaces stays with whoever awaits it, unanswered until its bound.
    field = std::make_shared<ServiceReplyWait>();
    return field;
}

// Taking the pointer by value keeps the wait alive while suspended, even after its field has been
// given a new one. The outcome is tested first because a failed command may have settled it
// already, and its signal would not come again.
QCoro::Task<bool> CoreServiceClient::awaitWait(std::shared_ptr<ServiceReplyWait> wait) {
    if (!wait->outcome())
        co_await qCoro(wait.get(), &ServiceReplyWait::completed, m_replyTimeout);
    // A wait that ran out is settled: a reply that comes later answers nobody.
    wait->complete(false);
    co_return *wait->outcome();
}

QCoro::Task<bool> CoreServiceClient::sendCoreConfig(QString startMessage) {
    auto wait = openWait(m_sendVeloNetConfigCompleter, "sendVeloNetConfigCompleter create");
    if (!isSocketReady()) {
        // Nothing would carry the message, so no reply can come: the start fails now rather than
        // at the reply bound.
        writeInfoLog(
            QStringLiteral("Failed to send VeloNet config: the service socket is not connected"));
        wait->complete(false);
        co_return false;
    }
    // The wait was opened before the write, so the reply finds it in its field. The same start
    // code is used here as a text prefix and in startVeloNet() as a service control code.
    _sendMsgOnSocket(QString::number(startCode) + '|', startMessage);
    co_return co_await awaitWait(wait);
}

QCoro::Task<bool> CoreServiceClient::startVeloNet() {
    auto wait = openWait(m_startVeloNetCompleter, "startVeloNetCompleter create");
    sendServiceCommand(startCode, [wait] { wait->complete(false); });
    co_return co_await awaitWait(wait);
}

QCoro::Task<bool> CoreServiceClient::startMonitor() {
    auto wait = openWait(m_startMonitorCompleter, "startMonitorCompleter create");
    sendServiceCommand(startMonitorCode, [wait] { wait->complete(false); });
    co_return co_await awaitWait(wait);
}

// The stop a user asks for: it overtakes running starts and, if no success came back in time,
// leaves a mark so that a late confirmation can still correct the state. Clean-up and restart use
// runStopSequence() directly, without either effect.
QCoro::Task<bool> CoreServiceClient::stopVeloNet() {
    const QPointer<CoreServiceClient> self(this);
    standDownStarts();
    const bool stopped = co_await runStopSequence();
    if (self && !stopped)
        m_stopUnconfirmed = true;
    co_return stopped;
}

// The proxy is switched off and the monitor told to stop without waiting for the core's answer, so
// neither is held up by a silent service. The result rests on the core's stop alone.
QCoro::Task<bool> CoreServiceClient::runStopSequence() {
    auto wait = openWait(m_stopVeloNetCompleter, "stopVeloNetCompleter create");
    // Drops waits that were answered or timed out; otherwise they would pile up with each stop.
    m_openStopWaits.removeIf([](const auto &open) { return open->outcome().has_value(); });
    m_openStopWaits << wait;
    sendServiceCommand(stopCode, [wait] { wait->complete(false); });
    disableProxyOnStop();
    sendServiceCommand(stopMonitorCode);
    co_return co_await awaitWait(wait);
}

QCoro::Task<bool> CoreServiceClient::startCoreSession(QString configJson, bool isProxy,
                                                      QString proxyPort, QString key,
                                                      QString tunnelIpv4, QString tunnelIpv6,
                                                      std::optional<QString> fakeIpRange,
                                                      std::optional<QStringList> domainSuffixes,
                                                      int metric) {
    QPointer<CoreServiceClient> self(this);
    const quint64 generation = m_startGeneration;
    // Tested after each await. If a start begins at generation 4 and a stop raises the counter to
    // 5, the start ends at its next test. The client pointer is tested first because the client
    // may be gone by then.
    const auto goesOn = [&self, generation] { return self && !self->isStoodDown(generation); };
    // A stop answer from now on is not the last stop's: this start may be bringing the core up.
    m_stopUnconfirmed = false;
    bool started = false;
    try {
        const auto prepared = co_await prepare(configJson, isProxy, key);
        if (!goesOn())
            co_return false;
        // Without its adapter script the service would give the adapter stale addresses.
        if (prepared &&
            writeSetIpScript(tunnelIpv4, tunnelIpv6, m_serviceName, setIpScriptPath(), metric)) {
            StartMessageInput input;
            input.processName = m_processName;
            input.key = key;
            input.isProxy = isProxy;
            input.proxyPort = proxyPort;
            input.interfaceName = prepared->interfaceName;
            input.configDir = m_coreDirectory;
            input.velonetConfig = prepared->encrypted;
            input.tunnelIpv4Address = tunnelIpv4;
            input.tunnelIpv6Address = tunnelIpv6;
            input.adapterName = m_serviceName;
            input.batPath = setIpScriptPath();
            input.fakeIpRange = fakeIpRange;
            input.domainSuffixes = domainSuffixes;
            const QString message = buildStartMessage(input);
            // Each step runs only after the one before it succeeded; the reason of a failure is
            // neither logged nor shown.
            started = co_await sendCoreConfig(message);
            if (goesOn() && started)
                started = co_await startVeloNet();
            if (goesOn() && started)
                started = co_await startMonitor();
        }
    } catch (...) {
        started = false;
    }
    // Stood down: the stop that ended the start has run its own sequence.
    if (!goesOn())
        co_return false;
    // Undoes whatever part of the start succeeded. It is not awaited, so the caller learns of the
    // failure at once, and it leaves the counter alone, so startCore() still reports the failed
    // start.
    if (!started)
        runStopSequence();
    co_return started;
}

// Collects the inputs from two documents: tunnel addresses come from the configuration passed in,
// the proxy port and DNS settings from the last generated one. Only then does it run the session
// and report the resulting state.
QCoro::Task<bool> CoreServiceClient::startCore(QString configJson) {
    QPointer<CoreServiceClient> self(this);
    const quint64 generation = m_startGeneration;
    const bool isProxy = readBoolPreference(preferencekey::isUseProxy);
    const Json config = decodeObject(configJson);
    // Throws before anything is sent when no configuration was generated in this process.
    const Json last = lastCoreConfig();

    const QString proxyPort = jsonText(last.value("socks_port", Json()));
    const QString tunnelIpv4 = cutAtSlash(stringField(config, "tunnel_ipv4_address"));
    const auto ipv6 = config.find("ipv6");
    // Only a literal true turns IPv6 on; a missing or differently typed value leaves the IPv6
    // address empty.
    const bool ipv6On = ipv6 != config.end() && ipv6->is_boolean() && ipv6->get<bool>();
    const QString tunnelIpv6 =
        ipv6On ? cutAtSlash(stringField(config, "tunnel_ipv6_address")) : QString();
    const int metric = readEnableRoute() ? 250 : 0;

    std::optional<QString> fakeIpRange;
    std::optional<QStringList> domainSuffixes;
    const auto dns = last.find("dns");
    if (dns != last.end() && dns->is_object()) {
        if (const auto range = dns->find("fake_ip_range");
            range != dns->end() && range->is_string())
            fakeIpRange = QString::fromStdString(range->get<std::string>());
        if (const auto filter = dns->find("fake_ip_filter");
            filter != dns->end() && filter->is_array()) {
            // Turns wildcard entries into suffixes: *.example.com becomes .example.com, and
            // example.com stays as it is. Entries that are not strings are skipped. An empty list
            // leads buildStartMessage() to leave out the rule.
            QStringList suffixes;
            for (const Json &entry : *filter)
                if (entry.is_string())
                    suffixes << QString::fromStdString(entry.get<std::string>())
                                    .replace(QLatin1String("*."), QLatin1String("."));
            domainSuffixes = suffixes;
        }
    }
    const QString key = rulesKey();

    const bool started = co_await startCoreSession(configJson, isProxy, proxyPort, key, tunnelIpv4,
                                                   tunnelIpv6, fakeIpRange, domainSuffixes, metric);
    if (!self)
        co_return started;
    // An overtaken start reports no state, because the stop that ended it now decides what the
    // state is.
    if (isStoodDown(generation)) {
        writeInfoLog(QStringLiteral("core start ended by a stop"));
        co_return false;
    }
    reportConnectionState(started ? 2 : 0);
    co_return started;
}

QCoro::Task<bool> CoreServiceClient::restartCore(QString configJson) {
    QPointer<CoreServiceClient> self(this);
    const quint64 generation = m_startGeneration;
    m_stopUnconfirmed = false;
    reportConnectionState(1);
    // Uses the inner sequence because stopVeloNet() would raise the counter and so end this very
    // restart. The outcome is not looked at: the start follows even when the stop went unanswered.
    co_await runStopSequence();
    if (!self || isStoodDown(generation)) {
        writeInfoLog(QStringLiteral("core restart ended by a stop"));
        co_return false;
    }
    co_return co_await startCore(std::move(configJson));
}

namespace {

// The guarded pointer and the location are parameters by value, so they live in the coroutine
// itself and do not depend on the caller's variables.
QCoro::Task<> runSpeedTestConnect(QPointer<CoreServiceClient> client,
                                  nlohmann::ordered_json exitLocation) {
    if (client)
        co_await client->startForSpeedTest(std::move(exitLocation));
}

} // namespace

// Returns without waiting for the result, so the speed test is not held up by the start.
void CoreServiceClient::connectForSpeedTest(nlohmann::ordered_json exitLocation) {
    runSpeedTestConnect(QPointer<CoreServiceClient>(this), std::move(exitLocation));
}

QCoro::Task<bool> CoreServiceClient::startForSpeedTest(nlohmann::ordered_json exitLocation) {
    const QPointer<CoreServiceClient> self(this);
    const quint64 generation = m_startGeneration;
    try {
        const LocationConfigGenerator &generate = locationConfigGenerator();
        if (!generate)
            co_return false;
        const QString config = co_await generate(std::move(exitLocation));
        // This test is needed here because startCore() reads the counter afresh; a stop that came
        // during generation would otherwise go unnoticed and the core would start after it.
        if (!self || isStoodDown(generation))
            co_return false;
        const bool started = co_await startCore(config);
        co_return started;
    } catch (...) {
        // The speed test goes on without the accelerated network.
        co_return false;
    }
}

} // namespace app
