#include "tests/api/backendfixture.h"

#include "app/api/connectivitychanges.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/frame/applogger.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/iconprovider.h"
#include "app/frame/navigator.h"
#include "app/frame/pagecontroller.h"
#include "app/frame/preferencestore.h"
#include "app/frame/routenames.h"
#include "app/pages/support/diagnosiscontrollers.h"
#include "app/pages/support/install.h"
#include "app/pages/support/logcontrollers.h"

#include "engine/engine.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SupportPlugin)

namespace {

QString screenshotPath(const QString &name) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder + u'/' + name + QStringLiteral(".png");
}

// The English table, so the screenshots show the product's texts.
QString englishText(const QString &key) {
    static const nlohmann::ordered_json table = [] {
        QFile file(QString::fromLocal8Bit(qgetenv("PLIMOX_TRANSLATIONS")));
        if (!file.open(QIODevice::ReadOnly))
            return nlohmann::ordered_json::object();
        return nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    }();
    const auto found = table.find(key.toStdString());
    return found != table.end() && found->is_string()
               ? QString::fromStdString(found->get<std::string>())
               : key;
}

QQuickItem *findIn(QQuickItem *item, const QString &name) {
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findIn(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

class TestDiagnosisPages : public QObject {
    Q_OBJECT

    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<QQuickView> m_view;
    std::vector<std::function<void()>> m_frames;

    // Opens the route the way the app does and shows its page with the route's controller.
    template <typename T>
    T *openPage(const char *route, const QVariant &arguments, const char *view) {
        app::Navigator::instance().open(QString::fromLatin1(route), arguments);
        auto *controller = app::ControllerRegistry::instance().find<T>();
        m_view->setInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue(controller)}});
        m_view->setSource(
            QUrl(QStringLiteral("qrc:/qt/qml/App/Pages/Support/qml/") + QLatin1String(view)));
        if (m_view->status() != QQuickView::Ready)
            qWarning() << m_view->errors();
        drawFrame();
        return controller;
    }
    void drawFrame() {
        auto pending = std::move(m_frames);
        m_frames.clear();
        for (auto &action : pending)
            action();
    }
    QQuickItem *find(const char *name) {
        return m_view->rootObject() ? findIn(m_view->rootObject(), QString::fromLatin1(name))
                                    : nullptr;
    }
    void grab(const QString &name) {
        QTest::qWait(300);
        m_view->grabWindow().save(screenshotPath(name));
    }
    void closePage() {
        m_view->setSource(QUrl());
        app::Navigator::instance().goBack();
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase() {
        BackendFixture::instance();
        QCoro::waitFor(app::loadPreferenceStore());
        BackendFixture::instance().signInDemoAccount();
        app::frameHooks().translate = englishText;
        app::setAfterFrameScheduler([this](QObject *context, std::function<void()> action) {
            QPointer<QObject> guard(context);
            m_frames.push_back([guard, action] {
                if (guard)
                    action();
            });
        });
        app::diagnostics::diagnosticsHooks().networkInterfaceNames = [] {
            return QStringList{QStringLiteral("lo"), QStringLiteral("eth0")};
        };
        app::support::install();
        app::Navigator::instance().addRoute(
            app::RouteEntry{QStringLiteral("/start"), {}, {}, QUrl()});
        app::Navigator::instance().start(QStringLiteral("/start"), {});
        m_engine = std::make_unique<engine::Engine>(engine::EngineProject());
        m_view = std::make_unique<QQuickView>(m_engine->qmlEngine(), nullptr);
        m_engine->setView(m_view.get());
        app::setUpQmlEngine(m_view->engine());
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->resize(375, 700);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void cleanupTestCase() {
        m_view.reset();
        app::Navigator::instance().reset();
        app::ControllerRegistry::instance().clear();
        m_engine.reset();
    }

    void theNetworkTestRunsWhenReadyAndUploadsTheReport() {
        server().clearJournal();
        QVariantMap arguments{{QStringLiteral("isReport"), true}};
        auto *controller = openPage<app::support::NetworkTestController>(
            app::routes::networkTest, arguments, "NetworkTestPage.qml");
        QVERIFY(controller);
        QVERIFY(controller->isReport());
        QVERIFY(!controller->hideBack());
        QVERIFY(controller->running());
        QTRY_COMPARE_WITH_TIMEOUT(controller->running(), false, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(controller->reportUpload(), QStringLiteral("state_ok"), 10000);
        QCOMPARE(controller->proxy(), QStringLiteral("state_ok"));
        QCOMPARE(controller->dns(), QStringLiteral("state_ok"));
        QCOMPARE(controller->otherVpn(), QStringLiteral("state_ok"));
        QVERIFY(find("reportUploadRow")->isVisible());
        QVERIFY(find("goBackLink")->isVisible());
        grab(QStringLiteral("network_test_report"));
        closePage();
    }

    void theDetectionPageOpensATestWithoutReportOrBackLink() {
        auto *detection = openPage<app::support::NetworkDetectionController>(
            app::routes::networkDetection, {}, "NetworkDetectionPage.qml");
        grab(QStringLiteral("network_detection"));
        m_view->setSource(QUrl());
        detection->checkEnvironment();
        QCOMPARE(app::Navigator::instance().currentRouteName(),
                 QString::fromLatin1(app::routes::networkTest));
        const QVariantMap arguments = app::Navigator::instance().routeArguments().toMap();
        QCOMPARE(arguments.value(QStringLiteral("isReport")), QVariant(false));
        QCOMPARE(arguments.value(QStringLiteral("hideBack")), QVariant(true));
        auto *controller =
            app::ControllerRegistry::instance().find<app::support::NetworkTestController>();
        m_view->setInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue(controller)}});
        m_view->setSource(
            QUrl(QStringLiteral("qrc:/qt/qml/App/Pages/Support/qml/NetworkTestPage.qml")));
        drawFrame();
        QVERIFY(!find("reportUploadRow")->isVisible());
        QVERIFY(!find("goBackLink")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(controller->running(), false, 10000);
        QCOMPARE(controller->reportUpload(), QString());
        grab(QStringLiteral("network_test"));
        closePage();
        closePage();
    }

    void theOperationLogsCopyAndClear() {
        app::writeInfoLog(QStringLiteral("<b>not markup</b>"));
        auto *controller = openPage<app::support::OperationLogsController>(
            app::routes::operationLogs, {}, "OperationLogsPage.qml");
        QVERIFY(!controller->lines().isEmpty());
        QVERIFY(controller->lines().last().endsWith(QStringLiteral("<b>not markup</b>")));
        grab(QStringLiteral("operation_logs"));
        controller->copyLogs();
        QCOMPARE(QGuiApplication::clipboard()->text(), controller->lines().join(u'\n'));
        controller->refreshOperationLogs();
        QVERIFY(controller->lines().isEmpty());
        QCOMPARE(QFileInfo(app::AppLogger::instance().sink()->path()).size(), 0);
        controller->copyLogs();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        closePage();
        app::writeInfoLog(QStringLiteral("after the clear"));
        controller = openPage<app::support::OperationLogsController>(app::routes::operationLogs, {},
                                                                     "OperationLogsPage.qml");
        QCOMPARE(controller->lines().size(), 1);
        closePage();
    }

    void theNetworkInfoFollowsConnectivity() {
        auto *controller = openPage<app::support::NetworkInfoController>(app::routes::network, {},
                                                                         "NetworkInfoPage.qml");
        QTRY_VERIFY_WITH_TIMEOUT(!controller->loading(), 10000);
        QCOMPARE(controller->ip(), QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(controller->networkStateText(), englishText("networkStateSuccess"));
        grab(QStringLiteral("network_info"));
        app::ConnectivityChanges::publish({QStringLiteral("none")});
        QCOMPARE(controller->networkStateText(), englishText("networkStateError"));
        QCOMPARE(controller->networkStateColour(), QColor(0xF4, 0x43, 0x36));
        closePage();
    }

private:
    vendorsim::BackendServer &server() { return BackendFixture::instance().server(); }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QGuiApplication application(argc, argv);
    TestDiagnosisPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diagnosispages.moc"
