#pragma once

#include "startmessage.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

class QLocalServer;
class QLocalSocket;
class QTcpServer;
class QTcpSocket;

namespace quendral {

struct ServiceOptions {
    QString controlSocketPath;
    // 0: a port the system picks, written back into the share file.
    quint16 socketPort = 0;
    QString shareFilePath;
    QByteArray iv;
    QString transcriptPath;
    // Where the decrypted configuration of each accepted start message is written, or nowhere.
    QString configCopyPath;
    QSet<QString> failingReplies; // reply keys answered with "fail"
    QSet<QString> silentReplies;  // reply keys never answered
    QSet<QString> heldReplies;    // reply keys held back until control code 202
    QSet<int> refusedCodes;       // control codes answered as unknown ("error 1052")
    QSet<int> fatalCodes;         // control codes after which the process ends at once
    // The core starts as soon as a start message is accepted, and the configuration reply and
    // the start reply go out together in one write.
    bool eagerStart = false;
};

// The stand-in of the vendor's service: the control codes over its control socket, the start
// message and the replies over TCP on 127.0.0.1.
class QuendralService : public QObject {
    Q_OBJECT

public:
    explicit QuendralService(ServiceOptions options, QObject *parent = nullptr);
    ~QuendralService() override;

    // Opens the transcript and both listeners; false with the reason written to stderr.
    bool start();

Q_SIGNALS:
    void stopRequested();

private:
    void onControlConnection();
    void onClientConnection();
    void onClientData(QTcpSocket *socket);
    QByteArray handleControl(const QByteArray &line);
    void handleStartMessage(const QByteArray &body);
    // Starts the core with the last accepted start message; whether it runs.
    bool startCore();
    // The reply's text, empty when the key's replies are withheld.
    QByteArray replyText(const QString &key, bool success);
    void reply(const QString &key, bool success);
    void sendRaw(const QByteArray &text);
    bool writeChosenPort();
    void note(const QString &line);

    ServiceOptions m_options;
    QLocalServer *m_control = nullptr;
    QTcpServer *m_server = nullptr;
    QPointer<QTcpSocket> m_client;
    QByteArray m_pending; // a start message still arriving
    QList<QByteArray> m_held;
    bool m_collecting = false;
    std::optional<StartRequest> m_request;
    bool m_coreRunning = false;
    QFile m_transcript;
};

} // namespace quendral
