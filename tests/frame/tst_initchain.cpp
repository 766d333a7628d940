#include "app/frame/aeshelpers.h"
#include "app/frame/appcontext.h"
#include "app/frame/applogger.h"
#include "app/frame/appmain.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "frametestenv.h"

#include "engine/engine.h"
#include "engine/methodchannel.h"

#include <QFile>
#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

QStringList *g_steps = nullptr;

QCoro::Task<> recordPushChannelInit() {
    g_steps->append(QStringLiteral("pushChannelInit"));
    co_return;
}

} // namespace

class TestInitChain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsThePreferencesThenAttachesTheLogLast() {
        frametest::XdgSandbox sandbox;
        QDir().mkpath(sandbox.dataDirectory());
        QFile stored(sandbox.dataDirectory() + QStringLiteral("/config_sp.json"));
        QVERIFY(stored.open(QIODevice::WriteOnly));
        stored.write(R"({"theme":"dark"})");
        stored.close();

        engine::Engine engine{engine::EngineProject()};
        // Steps 5 and 7 reach the window and the notification facilities.
        QStringList hostCalls;
        for (const QString &name :
             {QStringLiteral("window_manager"), QStringLiteral("desktop_notifications")})
            engine::MethodChannel(name, engine::ChannelSide::Host)
                .setMethodCallHandler([&hostCalls,
                                       name](engine::MethodCall call) -> QCoro::Task<QVariant> {
                    hostCalls
                        << name + u' ' + call.method + u' ' +
                               call.arguments.toMap().value(QStringLiteral("appName")).toString();
                    co_return QVariant(true);
                });
        g_steps = &hostCalls;
        app::frameHooks().pushChannelInit = recordPushChannelInit;
        app::AppLogger &logger = app::AppLogger::instance();
        QCoro::waitFor(app::runInitChain(app::AppContext::instance()));
        app::frameHooks().pushChannelInit = {};
        QCOMPARE(hostCalls.mid(0, 1),
                 QStringList{QStringLiteral("window_manager ensureInitialized ")});
        // The push channel's step comes between the window set-up and the notifications.
        const qsizetype pushStep = hostCalls.indexOf(QStringLiteral("pushChannelInit"));
        const qsizetype notifications =
            hostCalls.indexOf(QStringLiteral("desktop_notifications setup Plimo X"));
        QVERIFY2(pushStep > 0 && notifications > pushStep, qPrintable(hostCalls.join(u',')));
        for (const QString &name :
             {QStringLiteral("window_manager"), QStringLiteral("desktop_notifications")})
            engine::MethodChannel(name, engine::ChannelSide::Host).setMethodCallHandler({});

        QCOMPARE(app::readStringSetting(QStringLiteral("theme")), QStringLiteral("dark"));
        QVERIFY(logger.sink());
        QCOMPARE(logger.sink()->path(), sandbox.dataDirectory() + QStringLiteral("/operation.log"));
        // The legacy preferences file was rewritten during the chain; nothing of it is logged.
        QVERIFY(app::readLogLines(logger).isEmpty());
        app::writeInfoLog(QStringLiteral("after the chain"));
        QCOMPARE(app::readLogLines(logger).size(), 1);
        QVERIFY(
            app::readLogLines(logger).first().endsWith(QStringLiteral(" INFO after the chain")));
    }
};

QTEST_MAIN(TestInitChain)
#include "tst_initchain.moc"
