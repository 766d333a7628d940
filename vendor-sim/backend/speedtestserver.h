#pragma once

#include "vendor-sim/backend/backendserver.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QSslServer;
class QSslSocket;
class QTcpServer;

namespace vendorsim {

// The speed-test hosts of the vendor's network on this machine: the "/speedtest/v2" transfers
// (a download of the asked size and an upload, each paced at a set rate), the URL-test files, the
// entry router's "/upstreams" probe, and a TCP latency target that accepts and closes. Transfers
// and files are served on one HTTPS port, the probe on its own, the latency target on a plain
// TCP port; all listen on 127.0.0.1.
class SpeedTestServer : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString certificatePath;
        QString privateKeyPath;
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 0;
        quint16 probePort = 0;
        quint16 pingPort = 0;
    };

    // The URL-test files: "/files/<bytes>" announces and sends that many bytes, this one sends
    // a body without announcing its length.
    static constexpr const char *unsizedFilePath = "/files/unsized";
    static constexpr qint64 unsizedFileBytes = 1024 * 1024;

    explicit SpeedTestServer(Options options, QObject *parent = nullptr);
    ~SpeedTestServer() override;

    // Starts the three listeners; false with the reason in errorString().
    bool listen();
    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] quint16 probePort() const;
    [[nodiscard]] quint16 pingPort() const;
    // "https://127.0.0.1:<port>" followed by `path`.
    [[nodiscard]] QUrl url(const QString &path) const;

    // Rates in megabits per second (10^6 bits); 0 sends or reads as fast as the connection goes.
    // A download whose query names a router_name goes through the entry point and is paced at
    // the accelerated rate.
    void setDownloadRate(double mbps) { m_downloadMbps = mbps; }
    void setAcceleratedDownloadRate(double mbps) { m_acceleratedMbps = mbps; }
    void setUploadRate(double mbps) { m_uploadMbps = mbps; }
    // The receive buffer of an upload's connection, so that few bytes sit between the client's
    // writes and the paced reading.
    void setUploadReceiveBuffer(int bytes) { m_uploadReceiveBuffer = bytes; }
    // The round-trip time the probe reports for its one upstream.
    void setProbeRtt(double milliseconds) { m_probeRtt = milliseconds; }
    // Downloads and files break off (connection reset) after this many body bytes; -1: never.
    void setDropAfterBytes(qint64 bytes) { m_dropAfterBytes = bytes; }
    // Downloads, files and the answers to uploads never end: their bodies, announced with no
    // length, go on at the download rate until the client goes.
    void setEndlessBodies(bool endless) { m_endlessBodies = endless; }

    // Faults by request path (without the query): status, dropped connection, stall after the
    // headers, delay.
    void setFault(const QString &path, Fault fault);
    void clearFaults() { m_faults.clear(); }

    // The requests as received; an upload's body is kept up to its first 4 KiB.
    [[nodiscard]] const QList<JournalEntry> &journal() const { return m_journal; }
    // Starts a new journal: what a connection of the old one still reads or ends is kept nowhere.
    void clearJournal();
    // How many requests asked for `path`.
    [[nodiscard]] int requestCount(const QString &path) const;
    // The body bytes of the last upload that was read to its end.
    [[nodiscard]] qint64 lastUploadBytes() const { return m_lastUploadBytes; }
    // How many connections the latency target accepted.
    [[nodiscard]] int pingConnections() const { return m_pingConnections; }

private:
    struct Connection;
    void accept(QSslServer *server);
    void onReadable(const std::shared_ptr<Connection> &connection);
    void start(const std::shared_ptr<Connection> &connection);
    void tick(const std::shared_ptr<Connection> &connection);
    // Sends the head and then `bodyBytes` (-1: without end) at `rate`.
    void startBody(const std::shared_ptr<Connection> &connection, qint64 bodyBytes, bool announced,
                   double rate);
    void sendBody(const std::shared_ptr<Connection> &connection);
    void readBody(const std::shared_ptr<Connection> &connection);
    void finish(const std::shared_ptr<Connection> &connection, const HttpResponse &response);
    [[nodiscard]] HttpResponse probeAnswer() const;

    Options m_options;
    QString m_error;
    std::unique_ptr<QSslServer> m_server;
    std::unique_ptr<QSslServer> m_probeServer;
    std::unique_ptr<QTcpServer> m_pingServer;
    QList<JournalEntry> m_journal;
    // Counts the journals: a connection writes only into the one its request was entered in.
    quint64 m_journalGeneration = 0;
    QMap<QString, Fault> m_faults;
    double m_downloadMbps = 0;
    double m_acceleratedMbps = 0;
    double m_uploadMbps = 0;
    int m_uploadReceiveBuffer = 64 * 1024;
    double m_probeRtt = 0;
    qint64 m_dropAfterBytes = -1;
    bool m_endlessBodies = false;
    qint64 m_lastUploadBytes = 0;
    int m_pingConnections = 0;
};

} // namespace vendorsim
