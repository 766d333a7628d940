/*
 * Tests the desktop notification plug-in end to end over a private D-Bus daemon. The test process
 * plays both sides: FakeNotificationServer owns the service name on its own connection, while the
 * engine's plug-in reaches it over the session bus address set here. Calls enter as if from the
 * app through callFromApp, and events going back are collected by a RecordingAppChannel. The test
 * slots share one engine and one server and build on each other, so their order matters: before
 * set-up, set-up, showing, and finally the loss of the service.
 */
#include "host/plugins/pluginregistrant.h"

#include "engine/engine.h"

#include "tests/fakes/channelcall.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using fakes::callFromApp;
using fakes::RecordingAppChannel;

// The notification service of a desktop session, on a private bus.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString appName, summary, body;
        QStringList actions;
        uint id;
    };
    QList<Shown> shown;
    QList<uint> closed;

public Q_SLOTS:
    // The order and types of the parameters form the D-Bus signature that clients call, so unused
    // ones have to stay.
    uint Notify(const QString &appName, uint, const QString &, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &, int) {
        // Taken before the append, so the first notification gets 100 and the next 101.
        const uint id = uint(shown.size()) + 100;
        shown.append({appName, summary, body, actions, id});
        return id;
    }
    // Confirms the closing with a signal straight away, which is what leads to the app's onClose
    // event.
    void CloseNotification(uint id) {
        closed << id;
        Q_EMIT NotificationClosed(id, 3);
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    // QtDBus sends non-const reference parameters back as further reply values, after the returned
    // name.
    QString GetServerInformation(QString &vendor, QString &version, QString &spec) {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        spec = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};

class TestNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // A skip in initTestCase skips every test of the class, as none can run without the
        // daemon.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed (scripts/setup installs it)");
        // With --nofork the daemon stays the direct child of this process, so killing m_bus really
        // ends it. It prints its address to standard output, which is read below.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForStarted());
        QByteArray address;
        // The address may arrive in pieces, so reading goes on until the line end, or until
        // nothing new comes for five seconds.
        while (!address.contains('\n') && m_bus.waitForReadyRead(5000))
            address += m_bus.readAllStandardOutput();
        address = address.trimmed();
        QVERIFY(!address.isEmpty());
        // Has to be set before the engine and plug-ins are created, because QtDBus opens the
        // session bus on first use and then keeps that connection.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        // A named connection of its own makes the server a separate peer on the bus, apart from
        // the session connection.
        m_serverBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("server")));
        QVERIFY(m_serverBus->isConnected());
        // The object is in place before the service name is taken, so a client that sees the name
        // also finds the object. Exporting the signals lets a plain Q_EMIT on the server reach the
        // bus.
        QVERIFY(m_serverBus->registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &m_server,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(m_serverBus->registerService(QStringLiteral("org.freedesktop.Notifications")));

        QVERIFY(m_assets.isValid());
        engine::EngineProject project;
        project.assetsPath = m_assets.path();
        m_engine = std::make_unique<engine::Engine>(project);
        host::registerPlugins(m_engine.get());
    }

    void cleanupTestCase() {
        // The engine goes first, while the bus is still running; the daemon is killed last. The
        // check on m_serverBus covers runs that stopped before the connection was made.
        m_engine.reset();
        if (m_serverBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        m_bus.kill();
        m_bus.waitForFinished();
    }

    // Relies on running before setUpFindsTheService, since the plug-in keeps its state in the
    // shared engine.
    void showingBeforeSetUpFails() {
        QCOMPARE(callFromApp(QStringLiteral("desktop_notifications"), QStringLiteral("show"),
                             QVariantMap{{QStringLiteral("identifier"), QStringLiteral("early")}})
                     .error,
                 QStringLiteral("notReady"));
    }

    void setUpFindsTheService() {
        QVariantMap setup{{QStringLiteral("appName"), QStringLiteral("Plimo X")},
                          {QStringLiteral("shortcutPolicy"), QStringLiteral("requireCreate")}};
        QCOMPARE(
            callFromApp(QStringLiteral("desktop_notifications"), QStringLiteral("setup"), setup)
                .value,
            QVariant(true));
    }

    void shownNotificationsReportClicksActionsAndClosing() {
        RecordingAppChannel events(QStringLiteral("desktop_notifications"));
        QVariantList actions{QVariantMap{{QStringLiteral("text"), QStringLiteral("Open")}}};
        QVariantMap notification{{QStringLiteral("identifier"), QStringLiteral("n-1")},
                                 {QStringLiteral("title"), QStringLiteral("Plimo X")},
                                 {QStringLiteral("body"), QStringLiteral("Office Wi-Fi")},
                                 {QStringLiteral("actions"), actions}};
        QCOMPARE(callFromApp(QStringLiteral("desktop_notifications"), QStringLiteral("show"),
                             notification)
                     .error,
                 QString());
        QCOMPARE(m_server.shown.size(), 1);
        const auto &shown = m_server.shown.first();
        QCOMPARE(shown.appName, QStringLiteral("Plimo X"));
        QCOMPARE(shown.summary, QStringLiteral("Plimo X"));
        QCOMPARE(shown.body, QStringLiteral("Office Wi-Fi"));
        // The list holds pairs of key and label. The click on the notification itself is "default"
        // with an empty label, and the app's actions use their index as key, so "Open" is "0".
        QCOMPARE(shown.actions, QStringList({"default", "", "0", "Open"}));

        Q_EMIT m_server.ActionInvoked(shown.id, QStringLiteral("default"));
        Q_EMIT m_server.ActionInvoked(shown.id, QStringLiteral("0"));
        // The shown id is 100, so 150 belongs to no notification of this app. It must be ignored,
        // which leaves two events from three signals.
        Q_EMIT m_server.ActionInvoked(shown.id + 50, QStringLiteral("default"));
        QTRY_COMPARE(events.calls().size(), 2);
        QCOMPARE(events.methods(), QStringList({"onClick", "onClickAction"}));
        QCOMPARE(events.values(QStringLiteral("onClick"), QStringLiteral("identifier")),
                 QVariantList{QStringLiteral("n-1")});
        // The key "0" from the bus comes back to the app as the number 0.
        QCOMPARE(events.values(QStringLiteral("onClickAction"), QStringLiteral("actionIndex")),
                 QVariantList{0});

        callFromApp(QStringLiteral("desktop_notifications"), QStringLiteral("close"),
                    QVariantMap{{QStringLiteral("identifier"), QStringLiteral("n-1")}});
        // The server has the close request as soon as the call returns, while the onClose event
        // still has to travel back over the bus and is polled for.
        QCOMPARE(m_server.closed, QList<uint>{shown.id});
        QTRY_VERIFY(events.methods().contains(QStringLiteral("onClose")));
    }

    // Has to stay the last test, because the service name is not registered again.
    void setUpFailsWithoutTheService() {
        QVERIFY(m_serverBus->unregisterService(QStringLiteral("org.freedesktop.Notifications")));
        QCOMPARE(callFromApp(QStringLiteral("desktop_notifications"), QStringLiteral("setup"),
                             QVariantMap{{QStringLiteral("appName"), QStringLiteral("Plimo X")}})
                     .value,
                 QVariant(false));
        // A failed set-up also withdraws the earlier successful one: showing worked in the test
        // before and now gives notReady.
        QCOMPARE(callFromApp(QStringLiteral("desktop_notifications"), QStringLiteral("show"),
                             QVariantMap{{QStringLiteral("identifier"), QStringLiteral("late")}})
                     .error,
                 QStringLiteral("notReady"));
    }

private:
    QProcess m_bus;
    std::unique_ptr<QDBusConnection> m_serverBus;
    FakeNotificationServer m_server;
    QTemporaryDir m_assets;
    std::unique_ptr<engine::Engine> m_engine;
};

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
