/*
 * Checks the TCP table reader against sockets that the test opens itself, then checks the matching
 * of listeners on rows made by hand. The live tests look for the test's own process id as the
 * owner of a listener and of a connection. The table test needs no sockets: it varies one row and
 * asks whether listenersAccepting names its owner for a fixed address and port.
 */
#include "platform/tcptable.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace platform;

class TestTcpTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ownListenerAndConnectionAreFound() {
        QTcpServer server;
        // Port 0 lets the system choose a free port, so the test cannot collide with a running
        // service.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(2000));

        const auto rows = createTcpTable()->extendedTcpTable();
        const auto ownPid = std::uint32_t(QCoreApplication::applicationPid());
        QCOMPARE(platform::listenersAccepting(rows, QHostAddress::LocalHost, server.serverPort()),
                 QList<std::uint32_t>{ownPid});

        // Both ends of the connection belong to this process. The conditions pick the client's
        // end, whose local port is the client's and whose remote port is the server's; in the
        // server's row the two are swapped.
        bool sawClient = false;
        for (const TcpRowOwnerPid &row : rows)
            if (row.state == TcpState::Established && row.localPort == client.localPort() &&
                row.remotePort == server.serverPort() &&
                row.remoteAddress == QHostAddress(QHostAddress::LocalHost))
                sawClient = row.owningPid == ownPid;
        QVERIFY(sawClient);
    }

    void ipv6ListenerIsFound() {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("no IPv6 loopback on this machine");
        const auto rows = createTcpTable()->extendedTcpTable();
        QCOMPARE(
            platform::listenersAccepting(rows, QHostAddress::LocalHostIPv6, server.serverPort()),
            QList<std::uint32_t>{std::uint32_t(QCoreApplication::applicationPid())});
    }

    void listenersAcceptingTable_data() {
        QTest::addColumn<QString>("listenAddress");
        QTest::addColumn<std::uint32_t>("state");
        QTest::addColumn<quint16>("port");
        QTest::addColumn<bool>("accepts");
        QTest::newRow("same address") << "127.0.0.1" << TcpState::Listen << quint16(23333) << true;
        QTest::newRow("IPv4 wildcard") << "0.0.0.0" << TcpState::Listen << quint16(23333) << true;
        // An IPv6 wildcard listener is expected to take IPv4 connections too, so it counts for
        // 127.0.0.1.
        QTest::newRow("IPv6 wildcard") << "::" << TcpState::Listen << quint16(23333) << true;
        QTest::newRow("mapped loopback")
            << "::ffff:127.0.0.1" << TcpState::Listen << quint16(23333) << true;
        QTest::newRow("other address")
            << "127.0.0.2" << TcpState::Listen << quint16(23333) << false;
        QTest::newRow("other port") << "127.0.0.1" << TcpState::Listen << quint16(23334) << false;
        QTest::newRow("not listening")
            << "127.0.0.1" << TcpState::Established << quint16(23333) << false;
    }

    void listenersAcceptingTable() {
        QFETCH(QString, listenAddress);
        QFETCH(std::uint32_t, state);
        QFETCH(quint16, port);
        QFETCH(bool, accepts);
        TcpRowOwnerPid row;
        row.state = state;
        row.localAddress = QHostAddress(listenAddress);
        row.localPort = port;
        row.owningPid = 42;
        const auto owners = platform::listenersAccepting({row}, QHostAddress::LocalHost, 23333);
        QCOMPARE(owners, accepts ? QList<std::uint32_t>{42} : QList<std::uint32_t>{});
    }
};

QTEST_GUILESS_MAIN(TestTcpTable)
#include "tst_tcptable.moc"
