#include "app/frame/aeshelpers.h"
#include "app/frame/appcontext.h"
#include "app/frame/applogger.h"
#include "app/frame/appmain.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/frame/rootview.h"
#include "app/frame/windowshell.h"
#include "app/localization/install.h"
#include "frametestenv.h"

#include "engine/engine.h"
#include "engine/methodchannel.h"

#include <QFile>
#include <QtTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

QStringList *g_steps = nullptr;

QCoro::Task<> recordPushChannelInit() {
    g_steps->append(QStringLiteral("pushChannelInit"));
    co_return;
}

// A preferences file as versions before the encrypted one left it: plain JSON.
bool writeLegacyPreferences(const frametest::XdgSandbox &sandbox, const char *json) {
    QDir().mkpath(sandbox.dataDirectory());
    QFile stored(sandbox.dataDirectory() + QStringLiteral("/config_sp.json"));
    return stored.open(QIODevice::WriteOnly) && stored.write(json) > 0;
}

// The window and notification facilities of a host, answering every call at once.
void serveWindowAndNotifications() {
    for (const QString &name :
         {QStringLiteral("window_manager"), QStringLiteral("desktop_notifications")})
        engine::MethodChannel(name, engine::ChannelSide::Host)
            .setMethodCallHandler(
                [](engine::MethodCall) -> QCoro::Task<QVariant> { co_return QVariant(true); });
}

void stopServing(const QStringList &names) {
    for (const QString &name : names)
        engine::MethodChannel(name, engine::ChannelSide::Host).setMethodCallHandler({});
}

} // namespace

class TestInitChain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsThePreferencesThenAttachesTheLogLast() {
        frametest::XdgSandbox sandbox;
        QVERIFY(writeLegacyPreferences(sandbox, R"({"theme":"dark"})"));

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

    // The tray is built during the chain, before the root view installs the start-up locale; a
    // desktop's tray may take the first menu only after that. The menu it keeps still reads the
    // locale's table. The only case here that builds the root view: the locale it installs stays
    // for the process.
    void theTrayMenuReadsTheStartUpLanguageHoweverLateTheTrayAnswers() {
        frametest::XdgSandbox sandbox;
        QVERIFY(writeLegacyPreferences(sandbox, R"({"language":"en_US"})"));
        app::localization::install();

        engine::Engine engine{engine::EngineProject()};
        serveWindowAndNotifications();
        // The labels of every menu the tray was given; the first is answered once `held` is false.
        auto menus = std::make_shared<QList<QStringList>>();
        auto held = std::make_shared<bool>(true);
        engine::MethodChannel(QStringLiteral("system_tray"), engine::ChannelSide::Host)
            .setMethodCallHandler([menus, held](engine::MethodCall call) -> QCoro::Task<QVariant> {
                if (call.method != QLatin1String("setContextMenu"))
                    co_return QVariant(true);
                QStringList labels;
                for (const QVariant &item :
                     call.arguments.toMap().value(QStringLiteral("items")).toList())
                    labels << item.toMap().value(QStringLiteral("label")).toString();
                menus->append(labels);
                while (menus->size() == 1 && *held)
                    co_await QCoro::sleepFor(1ms);
                co_return QVariant();
            });
        const auto release = qScopeGuard([held] {
            *held = false;
            stopServing({QStringLiteral("window_manager"), QStringLiteral("desktop_notifications"),
                         QStringLiteral("system_tray")});
        });

        // The chain's steps the root view needs: the window with its tray, and the preferences.
        frametest::setUpAppContext();
        QCoro::waitFor(app::setUpWindow());
        QCoro::waitFor(app::loadPreferenceStore());
        QTRY_COMPARE(menus->size(), 1);
        // Before the locale every lookup answers its key.
        QCOMPARE(menus->first().value(0), QStringLiteral("show"));
        QCoro::waitFor(app::AppRootView::instance().build());
        QVERIFY(app::AppRootView::instance().isReady());
        *held = false;
        const QStringList english{QStringLiteral("Show"), QStringLiteral("Hide"),
                                  QStringLiteral("Exit")};
        QTRY_COMPARE(menus->last(), english);
    }
};

QTEST_MAIN(TestInitChain)
#include "tst_initchain.moc"
