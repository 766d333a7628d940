/*
 * Answers numeric control codes on a local socket and plays the matching replies to a single TCP
 * client. The client first sends a start message, which is gathered over as many reads as it
 * takes, checked by checkStartMessage and kept in m_request; control 128 then starts the core from
 * it, and m_coreRunning decides the outcome of codes 130 and 136. Keyed replies pass through
 * replyText, which applies the configured failures, silences and holds, and then through sendRaw
 * to m_client. start() must succeed before any of this works; afterwards the work happens in
 * event-loop callbacks without locks.
 */
#include "quendralservice.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quendral {

namespace {

// Control codes of the service. 200 and 201 exist only in the stand-in: they make it report the
// death of the core or of the adapter, which tests and demos cannot cause otherwise.
constexpr int controlStop = 1;
// Codes 128, 129, 130 and 136 are answered twice: "ok" on the control socket, and a reply over TCP
// whose key is the same number. Codes 131 and 137 get only the "ok".
constexpr int controlStartCore = 128;
constexpr int controlStopCore = 129;
constexpr int controlReload = 130;
constexpr int controlRemoval = 131;
constexpr int controlStartMonitor = 136;
constexpr int controlStopMonitor = 137;
constexpr int controlCoreDies = 200;
constexpr int controlAdapterDies = 201;
// Sends the replies held back so far: a test decides when the service answers.
constexpr int controlReleaseHeld = 202;

// Bound on a start message that is still unfinished, 8388608 bytes. At 8388609 onClientData stops
// waiting for the rest and answers "128_config|fail".
constexpr qsizetype maxStartMessage = 8 * 1024 * 1024;

// Answers for codes the service does not know, as ControlService reports them.
constexpr int errorInvalidServiceControl = 1052;

} // namespace

// Only stores the options; no file or socket is opened until start().
QuendralService::QuendralService(ServiceOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)) {}

// m_control is still null when start() was not called or failed before reaching the control
// socket.
QuendralService::~QuendralService() {
    if (m_control)
        m_control->close();
}

// The transcript is opened first because the later steps write to it through note(). On failure,
// whatever was already opened stays open until the object is destroyed.
bool QuendralService::start() {
    m_transcript.setFileName(m_options.transcriptPath);
    // Append keeps the lines of earlier runs in the same file.
    if (!m_transcript.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "quendral: cannot open the transcript %s\n",
                     qPrintable(m_options.transcriptPath));
        return false;
    }
    m_transcript.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::LocalHost, m_options.socketPort)) {
        std::fprintf(stderr, "quendral: cannot listen on 127.0.0.1:%u: %s\n",
                     unsigned(m_options.socketPort), qPrintable(m_server->errorString()));
        return false;
    }
    connect(m_server, &QTcpServer::newConnection, this, &QuendralService::onClientConnection);
    if (m_options.socketPort == 0 && !writeChosenPort())
        return false;

    // The control socket comes last: the manager counts the service as running once it accepts.
    QLocalServer::removeServer(m_options.controlSocketPath);
    m_control = new QLocalServer(this);
    // The access option takes effect only when it is set before listen().
    m_control->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_control->listen(m_options.controlSocketPath)) {
        std::fprintf(stderr, "quendral: cannot listen on %s: %s\n",
                     qPrintable(m_options.controlSocketPath), qPrintable(m_control->errorString()));
        return false;
    }
    connect(m_control, &QLocalServer::newConnection, this, &QuendralService::onControlConnection);
    note(QStringLiteral("service started, listening on 127.0.0.1:%1").arg(m_server->serverPort()));
    return true;
}

// The share file names the port the service listens on, the one the system picked included; it is
// in place before the manager counts the service as running.
bool QuendralService::writeChosenPort() {
    // QSaveFile puts the new content in place only at commit(), so a reader finds either the old
    // file or the whole new one. For port 40123 the content is {"socketPort":40123}.
    QSaveFile share(m_options.shareFilePath);
    if (!share.open(QIODevice::WriteOnly) ||
        share.write(QStringLiteral("{\"socketPort\":%1}").arg(m_server->serverPort()).toUtf8()) <
            0 ||
        !share.commit()) {
        std::fprintf(stderr, "quendral: cannot write the chosen port into %s\n",
                     qPrintable(m_options.shareFilePath));
        return false;
    }
    return true;
}

void QuendralService::onControlConnection() {
    while (QLocalSocket *socket = m_control->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One read can bring several lines, and each gets its own answer in order. A line
            // without its newline yet stays in the socket's buffer until the next readyRead.
            while (socket->canReadLine()) {
                const QByteArray answer = handleControl(socket->readLine().trimmed());
                socket->write(answer + '\n');
                socket->flush();
            }
        });
    }
}

// Returns the answer for the control socket. TCP replies are sent from inside this call, so they
// are written before the manager gets its "ok". A line that is not a number is answered like an
// unknown code, and refusal is tested before the fatal codes, so a code in both sets is refused
// and the process lives on.
QByteArray QuendralService::handleControl(const QByteArray &line) {
    bool ok = false;
    const int code = line.toInt(&ok);
    note(QStringLiteral("control %1").arg(QString::fromLatin1(line)));
    if (!ok || m_options.refusedCodes.contains(code))
        return "error " + QByteArray::number(errorInvalidServiceControl);
    if (m_options.fatalCodes.contains(code)) {
        // The service dies while handling the code: no answer, no reply, the control socket goes.
        note(QStringLiteral("service dies on control %1").arg(code));
        // _Exit runs no destructors and flushes no C streams, hence the explicit flush. The
        // transcript needs none, since note() flushes after every line.
        std::fflush(nullptr);
        std::_Exit(3);
    }
    switch (code) {
    case controlStop:
        m_coreRunning = false;
        note(QStringLiteral("service stopping"));
        // Queued, so that the caller can still write and flush the "ok" before the application
        // quits.
        QMetaObject::invokeMethod(this, &QuendralService::stopRequested, Qt::QueuedConnection);
        return "ok";
    case controlStartCore:
        reply(QStringLiteral("128"), startCore());
        return "ok";
    case controlStopCore:
        m_coreRunning = false;
        note(QStringLiteral("core stopped"));
        reply(QStringLiteral("129"), true);
        return "ok";
    case controlReload:
        // Success means only that the core is running at this moment; nothing is reloaded here.
        reply(QStringLiteral("130"), m_coreRunning);
        return "ok";
    case controlStartMonitor:
        reply(QStringLiteral("136"), m_coreRunning);
        return "ok";
    case controlRemoval:
    case controlStopMonitor:
        return "ok";
    case controlCoreDies:
        m_coreRunning = false;
        // Sent directly, not through reply(), so the failing, silent and held sets have no effect
        // on this message.
        sendRaw("Velonet die");
        return "ok";
    case controlAdapterDies:
        m_coreRunning = false;
        sendRaw("Wintun die");
        return "ok";
    case controlReleaseHeld:
        // In one write, as a busy service that catches up writes what it owes.
        note(QStringLiteral("releasing %1 held replies").arg(m_held.size()));
        // The list is emptied before sending, so a reply is released only once, and without a
        // client it is noted as not sent and not kept. The texts are joined with no separator:
        // "128|success" and "136|fail" leave as "128|success136|fail".
        if (const QByteArray held = std::exchange(m_held, {}).join(); !held.isEmpty())
            sendRaw(held);
        return "ok";
    default:
        return "error " + QByteArray::number(errorInvalidServiceControl);
    }
}

// No process is launched: a running core is just m_coreRunning. m_request is kept, so the core can
// be stopped and started again without a new start message. A failed attempt also clears the flag,
// even if the core was running before.
bool QuendralService::startCore() {
    bool started = false;
    if (!m_request) {
        note(QStringLiteral("core not started: no configuration"));
    } else {
        // The adapter script is read to check it arrived; running it is the real service's.
        QFile script(m_request->batPath);
        if (!script.open(QIODevice::ReadOnly)) {
            note(QStringLiteral("core not started: cannot read %1").arg(m_request->batPath));
        } else {
            const QByteArray text = script.readAll();
            // The file is opened without text translation, so the first line must end in a bare
            // line feed. The closing quote belongs to the match: with adapter name tun1, a script
            // that sets tun12 is refused.
            const bool looksRight =
                text.startsWith("@echo off\n") &&
                text.contains("set \"adapterName=" + m_request->adapterName.toUtf8() + "\"");
            note(QStringLiteral("read %1: %2 bytes, %3")
                     .arg(m_request->batPath)
                     .arg(text.size())
                     .arg(looksRight ? QStringLiteral("adapter script accepted")
                                     : QStringLiteral("adapter script refused")));
            started = looksRight;
        }
    }
    m_coreRunning = started;
    if (started)
        note(QStringLiteral("core started on %1").arg(m_request->interfaceName));
    return started;
}

// The newest connection wins. Half a message from the earlier client is dropped so that it cannot
// mix with the new client's bytes, while m_request, m_held and m_coreRunning carry over.
void QuendralService::onClientConnection() {
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        note(QStringLiteral("client connected from %1:%2")
                 .arg(socket->peerAddress().toString())
                 .arg(socket->peerPort()));
        // One client at a time, as the application keeps one connection.
        if (m_client) {
            note(QStringLiteral("earlier client replaced"));
            m_client->disconnectFromHost();
        }
        m_client = socket;
        m_pending.clear();
        m_collecting = false;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onClientData(socket); });
        // This also runs for a replaced client, so each socket deletes itself. m_client is a
        // QPointer and turns null once its socket is gone.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            note(QStringLiteral("client disconnected"));
            socket->deleteLater();
        });
    }
}

// Collects one start message across reads. After 128|{"a": the pending text is {"a": and
// incomplete; when 1} follows, it is complete and gets handled. The data is read before the client
// check, so bytes from a replaced client are consumed and discarded.
void QuendralService::onClientData(QTcpSocket *socket) {
    const QByteArray data = socket->readAll();
    if (socket != m_client)
        return;
    if (!m_collecting) {
        if (!data.startsWith("128|")) {
            note(QStringLiteral("ignored %1 bytes without the start prefix").arg(data.size()));
            return;
        }
        m_collecting = true;
        // Drops the four characters of "128|", so m_pending holds nothing but the JSON text.
        m_pending = data.mid(4);
    } else {
        m_pending += data;
    }
    switch (startMessageCompleteness(m_pending)) {
    case Completeness::Incomplete:
        if (m_pending.size() <= maxStartMessage)
            return;
        note(QStringLiteral("start message refused: too long"));
        break;
    case Completeness::Invalid:
        note(QStringLiteral("start message refused: not JSON"));
        break;
    case Completeness::Complete:
        // The handler works on a reference to m_pending, so it may be cleared only afterwards.
        handleStartMessage(m_pending);
        m_pending.clear();
        m_collecting = false;
        return;
    }
    // Reached by messages that are too long or malformed. With collecting off, later pieces of the
    // same message are ignored unless they begin with the prefix.
    m_pending.clear();
    m_collecting = false;
    reply(QStringLiteral("128_config"), false);
}

// A refused message leaves m_request alone, so control 128 still uses the last accepted one.
void QuendralService::handleStartMessage(const QByteArray &body) {
    StartCheck check = checkStartMessage(body, m_options.iv);
    if (!check.request) {
        note(QStringLiteral("start message refused: %1").arg(check.error));
        reply(QStringLiteral("128_config"), false);
        return;
    }
    m_request = std::move(check.request);
    note(QStringLiteral("start message accepted: process %1, interface %2, proxy %3 on %4, "
                        "tunnel %5 / %6, adapter %7, nrpt %8, configuration of %9 bytes")
             .arg(m_request->processName, m_request->interfaceName,
                  m_request->isProxy ? QStringLiteral("on") : QStringLiteral("off"),
                  m_request->proxyPort, m_request->tunnelIpv4Address,
                  m_request->tunnelIpv6Address.isEmpty() ? QStringLiteral("-")
                                                         : m_request->tunnelIpv6Address,
                  m_request->adapterName,
                  m_request->hasNrptRule ? QStringLiteral("yes") : QStringLiteral("no"))
             .arg(m_request->coreConfig.size()));
    // A failed copy is only noted; the start message stays accepted.
    if (!m_options.configCopyPath.isEmpty()) {
        QFile copy(m_options.configCopyPath);
        if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            copy.write(m_request->coreConfig) != m_request->coreConfig.size())
            note(QStringLiteral("configuration not copied to %1").arg(m_options.configCopyPath));
    }
    if (m_options.eagerStart) {
        // The core starts with the configuration, and both replies leave in one write.
        QByteArray both = replyText(QStringLiteral("128_config"), true);
        // If one of the two keys is silent or held, its text is empty and the other goes out
        // alone. Otherwise the client reads, for example, "128_config|success128|success".
        both += replyText(QStringLiteral("128"), startCore());
        if (!both.isEmpty())
            sendRaw(both);
        return;
    }
    reply(QStringLiteral("128_config"), true);
}

// Silence wins over everything, then failure sets the text, then holding delays it: a key in both
// the failing and held sets is stored as "fail". Holding appends to m_held here, so calling this
// is not free of side effects.
QByteArray QuendralService::replyText(const QString &key, bool success) {
    if (m_options.silentReplies.contains(key)) {
        note(QStringLiteral("reply %1| withheld").arg(key));
        return {};
    }
    const bool outcome = success && !m_options.failingReplies.contains(key);
    const QByteArray text =
        (key + QStringLiteral("|") + (outcome ? QStringLiteral("success") : QStringLiteral("fail")))
            .toUtf8();
    if (m_options.heldReplies.contains(key)) {
        note(QStringLiteral("reply %1 held").arg(QString::fromUtf8(text)));
        m_held << text;
        return {};
    }
    return text;
}

void QuendralService::reply(const QString &key, bool success) {
    const QByteArray text = replyText(key, success);
    if (!text.isEmpty())
        sendRaw(text);
}

void QuendralService::sendRaw(const QByteArray &text) {
    if (!m_client || m_client->state() != QAbstractSocket::ConnectedState) {
        note(QStringLiteral("not sent (no client): %1").arg(QString::fromUtf8(text)));
        return;
    }
    // Each reply is one write; the application still reads several in one chunk.
    m_client->write(text);
    // Pushes the bytes out now instead of waiting for the event loop to do it.
    m_client->flush();
    note(QStringLiteral("sent %1").arg(QString::fromUtf8(text)));
}

// Flushed line by line, so a test can follow the file while the service runs and the last lines
// survive a sudden exit.
void QuendralService::note(const QString &line) {
    if (!m_transcript.isOpen())
        return;
    m_transcript.write(
        (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + ' ' + line + '\n').toUtf8());
    m_transcript.flush();
}

} // namespace quendral
