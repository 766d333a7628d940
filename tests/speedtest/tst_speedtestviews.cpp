// The speed-test pages as a person sees them, in the application's root view against the backend
// and speed-test stand-ins: what each page shows in each state of its test, with screenshots of
// the gauge running and of both result pages.
#include "tests/api/backendfixture.h"
#include "tests/frame/viewtestenv.h"
#include "tests/speedtest/speedtesttimers.h"

#include "app/api/endpoints.h"
#include "app/connection/connectiontimers.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/rootview.h"
#include "app/frame/sessionstate.h"
#include "app/frame/theme.h"
#include "app/frame/userstore.h"
#include "app/localization/applocale.h"
#include "app/localization/translator.h"
#include "app/locations/exitlocations.h"
#include "app/pages/speedtest/accelerationspeedtest.h"
#include "app/pages/speedtest/install.h"
#include "app/pages/speedtest/linespeedtest.h"
#include "app/pages/speedtest/speedteststart.h"
#include "vendor-sim/backend/speedtestserver.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <QTcpServer>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <array>
#include <functional>

Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_ConnectionPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SpeedTestPlugin)

using app::pages::speedtest::AccelerationSpeedTestController;
using app::pages::speedtest::EntryPointListController;
using app::pages::speedtest::LineSpeedTestController;
using app::pages::speedtest::SpeedTestAccelerateController;
using app::pages::speedtest::SpeedTestController;
using nlohmann::ordered_json;

namespace {

// The entry router's probe listens on this port, which the settings name before anything reads
// them.
quint16 &probePort() {
    static quint16 port = 0;
    return port;
}

void nameTheProbePort() {
    QTcpServer free;
    free.listen(QHostAddress::LocalHost, 0);
    probePort() = free.serverPort();
    QFile file(QString::fromLocal8Bit(qgetenv("PLIMOX_SETTINGS")));
    file.open(QIODevice::ReadOnly);
    ordered_json settings = ordered_json::parse(file.readAll().toStdString());
    file.close();
    settings["upstreamProbePort"] = probePort();
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray::fromStdString(settings.dump()));
}

// The URL test's tunnel, up and down at once.
QCoro::Task<bool> tunnelUp(ordered_json) {
    app::SessionState::instance().connectionState() =
        app::ConnectionState(app::ConnectionState::connected);
    co_return true;
}

QCoro::Task<> tunnelDown() {
    app::SessionState::instance().connectionState() =
        app::ConnectionState(app::ConnectionState::disconnected);
    co_return;
}

QString text(QQuickItem *item) {
    return item ? item->property("text").toString() : QStringLiteral("<no item>");
}

// The list model an item shows, or none when it shows something else.
QAbstractItemModel *listModelOf(QQuickItem *item) {
    return item ? qobject_cast<QAbstractItemModel *>(item->property("model").value<QObject *>())
                : nullptr;
}

QStringList namesOf(const QAbstractItemModel *model) {
    QStringList names;
    const int role = model->roleNames().key("name", -1);
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->data(model->index(row, 0), role).toString();
    return names;
}

// The properties of `object` whose change signal fired while `action` ran.
QStringList propertiesNotifiedBy(QObject *object, const std::function<void()> &action) {
    const QMetaObject *meta = object->metaObject();
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal())
            spies.emplace_back(QString::fromLatin1(property.name()),
                               std::make_unique<QSignalSpy>(object, property.notifySignal()));
    }
    action();
    QStringList notified;
    for (const auto &[name, spy] : spies) {
        if (!spy->isEmpty())
            notified << name;
    }
    return notified;
}

} // namespace

class TestSpeedTestViews : public QObject {
    Q_OBJECT

    viewtest::ViewWindow m_window;
    std::unique_ptr<vendorsim::SpeedTestServer> m_speed;

    QQuickItem *find(const char *name) const { return m_window.find(name, true); }
    [[nodiscard]] bool shows(const char *name) const { return find(name) != nullptr; }
    [[nodiscard]] double heightOf(const char *name) const {
        QQuickItem *item = find(name);
        return item ? item->height() : -1;
    }
    vendorsim::BackendServer &backend() { return BackendFixture::instance().server(); }
    // Where the item lies in the window, which is the size the host opens.
    [[nodiscard]] QRectF sceneBox(const char *name) const {
        QQuickItem *item = find(name);
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    }
    [[nodiscard]] bool liesInTheWindow(const char *name) const {
        const QRectF box = sceneBox(name);
        return !box.isEmpty() && QRectF(0, 0, 375, 700).contains(box);
    }
    // The column "mode" of a test that runs in both themes.
    static void addThemeRows() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    static void useTheme(const char *mode) {
        app::ThemeController::instance().current() = app::themeChoiceFor(QString::fromLatin1(mode));
    }

    template <typename T> T *controller() { return app::ControllerRegistry::instance().find<T>(); }
    // Opens a route and waits until its page has slid in.
    void openPage(const char *route, const char *page, const QVariant &arguments = {}) {
        app::Navigator::instance().open(QString::fromLatin1(route), arguments);
        QTRY_VERIFY(find(page));
        QVERIFY(m_window.pagesAtRest());
    }
    // The speed-test home, loaded; none when it does not load. The page starts its load once it
    // is ready, so "not loading" counts only after a load has begun.
    SpeedTestController *openHome() {
        app::Navigator::instance().open(QStringLiteral("/speedTestMain"));
        SpeedTestController *home = controller<SpeedTestController>();
        if (!home)
            return nullptr;
        bool began = home->loading();
        const QMetaObject::Connection watch =
            connect(home, &SpeedTestController::stateChanged, this,
                    [&began, home] { began = began || home->loading(); });
        const bool loaded = QTest::qWaitFor(
            [&] { return find("speedTestPage") && began && !home->loading(); }, 10000);
        disconnect(watch);
        return loaded && m_window.pagesAtRest() ? home : nullptr;
    }
    // The title bar's back arrow: the left end of the bar that holds the title.
    void clickBack() {
        QQuickItem *title = find("titleArea");
        QVERIFY(title);
        const QPointF centre = title->mapToScene(QPointF(0, title->height() / 2));
        QTest::mouseClick(m_window.view.get(), Qt::LeftButton, {}, QPoint(24, int(centre.y())));
    }
    [[nodiscard]] QString newestDialogContent() const {
        const auto &entries = app::DialogService::instance().model().entries();
        return entries.empty()
                   ? QString()
                   : entries.back().options.properties.value(QStringLiteral("content")).toString();
    }
    // The location the stand-in seeds with that code.
    ordered_json seededLocation(const char *code) {
        for (const ordered_json &point : backend().dropOffPoints()) {
            if (point.value("QNodeCode", std::string()) == code)
                return point;
        }
        return nullptr;
    }
    // Opens the target page with no list kept, the stand-in answering the fetch of the list as
    // `reply` says; the page is still loading when it has slid in.
    SpeedTestAccelerateController *openTargetWithTheListHeld(vendorsim::Fault reply) {
        SpeedTestController *home = openHome();
        if (!home)
            return nullptr;
        app::locations::ExitLocationLoader::instance().dropCache();
        // Long enough to outlast the slide of the page on a loaded machine.
        reply.delay = std::chrono::milliseconds(5000);
        // The list comes from one of these, by the account's kind.
        for (const QUrl &list : {app::freeLinesUrl(), app::consumerDropOffPointsUrl(),
                                 app::businessDropOffPointsUrl()})
            backend().setFault(list.path(), reply);
        home->openAccelerateTest();
        if (!QTest::qWaitFor([this] { return find("speedTestAcceleratePage"); }, 10000) ||
            !m_window.pagesAtRest())
            return nullptr;
        return controller<SpeedTestAccelerateController>();
    }
    QString accelerationArgument(const char *type, const QString &url = {}) {
        ordered_json argument = ordered_json::object();
        argument["type"] = type;
        argument["location"] = seededLocation("de-fra-1");
        argument["url"] = url.toStdString();
        return QString::fromStdString(argument.dump());
    }

private Q_SLOTS:
    void initTestCase() {
        const vendorsim::TestAuthority &authority = BackendFixture::instance().trustedAuthority();
        QCoro::waitFor(app::loadPreferenceStore());
        BackendFixture::instance().signInDemoAccount();
        app::UserStore::instance().companyConfig() = app::CompanyConfigRecord(ordered_json::parse(
            R"({"speedTestConfig":{"downloadFileSize":2500000,"pingTimes":3,"uploadFileSize":1250000}})"));

        vendorsim::SpeedTestServer::Options options;
        options.certificatePath = authority.serverCertificatePath;
        options.privateKeyPath = authority.serverKeyPath;
        options.probePort = probePort();
        m_speed = std::make_unique<vendorsim::SpeedTestServer>(options);
        QVERIFY2(m_speed->listen(), qPrintable(m_speed->errorString()));
        // Each transfer takes about two seconds, long enough to see it run.
        m_speed->setDownloadRate(10);
        m_speed->setAcceleratedDownloadRate(20);
        m_speed->setUploadRate(5);
        m_speed->setProbeRtt(30);
        backend().setSpeedTestPorts(m_speed->port(), m_speed->pingPort());

        app::connection::replaceTimerSource(speedtesttest::ScaledTimers::tenfold());
        app::pages::speedtest::speedTestTunnel() = {&tunnelUp, &tunnelDown};
        app::appTranslator().setCurrentLocale(
            app::AppLocale(QStringLiteral("en"), QStringLiteral("US")));
        app::frameHooks().translate = [](const QString &key) {
            return app::appTranslator().translateKey(key);
        };
        app::frameHooks().mainPageStart = {};
        useTheme("light");
        app::pages::speedtest::install();
        const QString error =
            m_window.open(QUrl(QStringLiteral("qrc:/qt/qml/App/Frame/qml/AppRootView.qml")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCoro::waitFor(app::AppRootView::instance().build());
    }

    void cleanupTestCase() {
        app::DialogService::instance().reset();
        app::Navigator::instance().reset();
        m_window.close();
    }

    void init() {
        app::SessionState::instance().connectionState() =
            app::ConnectionState(app::ConnectionState::disconnected);
        backend().clearFaults();
    }

    void cleanup() {
        useTheme("light");
        app::DialogService::instance().reset();
        app::Navigator::instance().popUntilRoute(app::isMainRoute);
        QTRY_VERIFY(!find("speedTestPage"));
    }

    // While the home loads, the skeleton stands in for its content and the cards do nothing;
    // then the address the backend saw shows.
    void theHomeShowsPlaceholdersUntilTheAddressIsKnown() {
        vendorsim::Fault slow;
        slow.delay = std::chrono::milliseconds(1500);
        backend().setFault(QStringLiteral("/getIpInfo"), slow);
        openPage("/speedTestMain", "speedTestPage");
        auto *home = controller<SpeedTestController>();
        QVERIFY(home && home->loading());
        QVERIFY(m_window.find("skeletonShapes")->isVisible());
        QCOMPARE(text(m_window.find("ipValue")), QStringLiteral("Sample data"));
        home->openAccessTest();
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/speedTestMain"));
        QTRY_VERIFY_WITH_TIMEOUT(!home->loading(), 10000);
        QCOMPARE(text(find("ipValue")), QStringLiteral("127.0.0.1"));
        QVERIFY(!m_window.find("skeletonShapes")->isVisible());
        m_window.grab(QStringLiteral("speedtest_home"));
    }

    // The acceleration card carries the product's own logo, the one the notices and the about
    // page show, in both themes.
    void theAccelerationCardShowsTheProductLogo_data() { addThemeRows(); }
    void theAccelerationCardShowsTheProductLogo() {
        QFETCH(QString, mode);
        useTheme(qPrintable(mode));
        QVERIFY(openHome());
        QQuickItem *icon = find("accelerateTestCardIcon");
        QVERIFY(icon);
        const QImage shot = m_window.grab(QStringLiteral("speedtest_home_") + mode);
        const QRect box =
            icon->mapRectToScene(QRectF(0, 0, icon->width(), icon->height())).toRect();
        QCOMPARE(box.size(), QSize(28, 28));

        // The logo as the product draws it, on the card behind the icon.
        QImage logo(box.size(), QImage::Format_ARGB32_Premultiplied);
        logo.fill(app::Theme::instance().cardColor());
        {
            QPainter painter(&logo);
            QSvgRenderer(QStringLiteral(":/assets/svg/common_logo_vanto.svg")).render(&painter);
        }
        double difference = 0;
        for (int y = 0; y < box.height(); ++y) {
            for (int x = 0; x < box.width(); ++x) {
                const QRgb shown = shot.pixel(box.left() + x, box.top() + y);
                const QRgb drawn = logo.pixel(x, y);
                difference += std::abs(qRed(shown) - qRed(drawn)) +
                              std::abs(qGreen(shown) - qGreen(drawn)) +
                              std::abs(qBlue(shown) - qBlue(drawn));
            }
        }
        const double mean = difference / (3.0 * box.width() * box.height());
        QVERIFY2(mean < 6, qPrintable(QStringLiteral("mean channel difference %1").arg(mean)));
    }

    // The line test: each column shows its dots only in its own phase, "Change server" waits
    // for the end, back asks first, and the results come with the latency.
    void theLineTestShowsItsPhasesThenTheResults() {
        SpeedTestController *home = openHome();
        QVERIFY(home && home->defaultProxy());
        home->openAccessTest();
        QTRY_VERIFY(find("speedTestAccessPage"));
        auto *test = controller<LineSpeedTestController>();
        QVERIFY(test);

        QTRY_VERIFY_WITH_TIMEOUT(test->currentMbps() > 0, 10000);
        QVERIFY(shows("downloadDots"));
        QVERIFY(!shows("uploadDots"));
        QCOMPARE(text(find("uploadValue")), QStringLiteral("-"));
        QVERIFY(shows("speedGauge") && shows("cancelSpeedTestButton"));
        QVERIFY(!shows("testAgainButton") && !shows("delayValue"));
        m_window.grab(QStringLiteral("speedtest_gauge_running"));

        m_window.clickAt(find("changeServerButton"));
        QTest::qWait(100);
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/speedTestAccess"));

        // The arrow, Escape and the mouse's back button all ask before leaving a running test.
        const std::array<std::function<void()>, 3> backs{
            [this] { clickBack(); },
            [this] { QTest::keyClick(m_window.view.get(), Qt::Key_Escape); },
            [this] {
                QTest::mouseClick(m_window.view.get(), Qt::BackButton, {}, QPoint(187, 350));
            }};
        for (const auto &back : backs) {
            back();
            QTRY_COMPARE(app::DialogService::instance().dialogCount(), 1);
            QCOMPARE(newestDialogContent(),
                     QStringLiteral("Speed is testing, do you want to exit?"));
            app::DialogService::instance().model().entries().back().options.buttons.at(0)();
            QTRY_COMPARE(app::DialogService::instance().dialogCount(), 0);
            QCOMPARE(app::Navigator::instance().currentRouteName(),
                     QStringLiteral("/speedTestAccess"));
        }

        QTRY_COMPARE_WITH_TIMEOUT(test->phase(), QStringLiteral("operatorsUpload"), 10000);
        QTRY_VERIFY(shows("uploadDots"));
        QVERIFY(!shows("downloadDots"));
        QVERIFY(text(find("downloadValue")).toDouble() > 0);

        QTRY_VERIFY_WITH_TIMEOUT(test->finished(), 15000);
        QTRY_VERIFY(!shows("speedGauge"));
        QVERIFY(!shows("uploadDots") && !shows("cancelSpeedTestButton"));
        QVERIFY(text(find("uploadValue")).toDouble() > 0);
        QCOMPARE(text(find("packetLossValue")), QStringLiteral("0.0"));
        QVERIFY(shows("testAgainButton") && shows("goBackButton"));
        m_window.grab(QStringLiteral("speedtest_line_result"));

        // Once finished, back leaves without a question.
        clickBack();
        QTRY_VERIFY(!find("speedTestAccessPage"));
        QCOMPARE(app::DialogService::instance().dialogCount(), 0);
    }

    // An entry point whose ping port is 0: after both transfers the toast says the server cannot
    // be used, and the page offers only its cancel.
    void aPingPortOfZeroEndsTheLineTestWithTheToast() {
        backend().setSpeedTestPorts(m_speed->port(), 0);
        SpeedTestController *home = openHome();
        backend().setSpeedTestPorts(m_speed->port(), m_speed->pingPort());
        QVERIFY(home && home->defaultProxy());
        home->openAccessTest();
        QTRY_VERIFY(find("speedTestAccessPage"));
        auto *test = controller<LineSpeedTestController>();
        QVERIFY(test);
        QTRY_COMPARE_WITH_TIMEOUT(app::DialogService::instance().toastMessage(),
                                  QStringLiteral("This server cannot be used for speed"), 15000);
        QTest::qWait(250);
        QVERIFY(!test->finished());
        QVERIFY(text(find("uploadValue")).toDouble() > 0);
        QVERIFY(shows("cancelSpeedTestButton") && !shows("testAgainButton"));
        QCOMPARE(test->delay(), QStringLiteral("-"));
        m_window.grab(QStringLiteral("speedtest_line_unusable_ping_port"));
    }

    // "Cancel" leaves the running test without a question.
    void cancelLeavesAtOnce() {
        SpeedTestController *home = openHome();
        QVERIFY(home);
        home->openAccessTest();
        QTRY_VERIFY(find("cancelSpeedTestButton"));
        QVERIFY(m_window.pagesAtRest());
        m_window.clickAt(find("cancelSpeedTestButton"));
        QTRY_VERIFY(!find("speedTestAccessPage"));
        QCOMPARE(app::DialogService::instance().dialogCount(), 0);
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/speedTestMain"));
    }

    // The target page's drop-down and address field take the theme's colours, the drop-down
    // closed and open.
    void theTargetPageFieldsFollowTheTheme_data() { addThemeRows(); }
    void theTargetPageFieldsFollowTheTheme() {
        QFETCH(QString, mode);
        useTheme(qPrintable(mode));
        SpeedTestController *home = openHome();
        QVERIFY(home);
        home->openAccelerateTest();
        QTRY_VERIFY(find("speedTestAcceleratePage"));
        QVERIFY(m_window.pagesAtRest());
        auto *target = controller<SpeedTestAccelerateController>();
        QVERIFY(target);
        QTRY_VERIFY(!target->loading());
        QQuickItem *choice = find("locationChoice");
        QVERIFY(choice);
        const app::Theme &theme = app::Theme::instance();
        QCOMPARE(theme.isDarkMode(), mode == QLatin1String("dark"));

        m_window.clickAt(find("urlSegment"));
        QTRY_VERIFY(find("urlField"));
        QQuickItem *field = find("urlField");

        // Inside the outlines and before the texts the card shows through.
        const QImage closed = m_window.grab(QStringLiteral("speedtest_accelerate_") + mode);
        for (QQuickItem *box : {choice, field}) {
            const QPoint inside = box->mapToScene(QPointF(5, box->height() / 2)).toPoint();
            QCOMPARE(QColor(closed.pixel(inside)).name(), theme.cardColor().name());
        }
        QCOMPARE(field->property("color").value<QColor>(), theme.primaryTextColor());
        QQuickItem *shown = choice->property("contentItem").value<QQuickItem *>();
        QVERIFY(shown);
        QCOMPARE(shown->property("color").value<QColor>(), theme.primaryTextColor());

        m_window.clickAt(choice);
        QTRY_VERIFY(find("dropDownListBackground"));
        QTest::qWait(300);
        QQuickItem *list = find("dropDownListBackground");
        // The list's padding, above its first item, is the popup surface.
        const QPoint edge = list->mapToScene(QPointF(list->width() / 2, 3)).toPoint();
        const QImage open = m_window.grab(QStringLiteral("speedtest_accelerate_open_") + mode);
        QCOMPARE(QColor(open.pixel(edge)).name(), theme.surface().name());
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!find("dropDownListBackground"));
    }

    // The target page offers the list the loader keeps (here one kept by a forced fetch after the
    // home had loaded) through a list model; the route carries no list. A keystroke in the
    // address, and switching the kind, notify nothing the drop-down is bound to.
    void theTargetPageOffersTheKeptListAndAKeystrokeTouchesNothingElse() {
        const ordered_json seeded = backend().dropOffPoints();
        SpeedTestController *home = openHome();
        QVERIFY(home);
        ordered_json unnamed = seeded.at(0);
        unnamed["QNodeCode"] = "xx-line-1";
        unnamed["city"] = "";
        unnamed["description"] = "Line without a city";
        backend().dropOffPoints().push_back(unnamed);
        app::locations::ExitLocationFlags forced;
        forced.forceRefresh = true;
        const int kept = int(QCoro::waitFor(app::locations::loadExitLocations(forced)).size());
        QCOMPARE(kept, int(seeded.size()) + 1);

        home->openAccelerateTest();
        QTRY_VERIFY(find("speedTestAcceleratePage"));
        QVERIFY(app::Navigator::instance().routeArguments().isNull());
        auto *target = controller<SpeedTestAccelerateController>();
        QAbstractItemModel *model = listModelOf(find("locationChoice"));
        QVERIFY(target && model);
        QTRY_COMPARE(model->rowCount(), kept);
        QCOMPARE(namesOf(model).last(), QStringLiteral("Line without a city"));
        QCOMPARE(target->selectedIndex(), 0);
        QCOMPARE(text(find("locationChoice")->property("contentItem").value<QQuickItem *>()),
                 namesOf(model).first());

        QVERIFY(m_window.pagesAtRest());
        m_window.clickAt(find("urlSegment"));
        QTRY_VERIFY(find("urlField"));
        m_window.clickAt(find("urlField"));
        QTRY_VERIFY(find("urlField")->hasActiveFocus());
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        const QStringList notified = propertiesNotifiedBy(
            target, [this] { QTest::keyClick(m_window.view.get(), Qt::Key_H); });
        QCOMPARE(target->url(), QStringLiteral("h"));
        QCOMPARE(notified, QStringList({QStringLiteral("url")}));
        QCOMPARE(
            propertiesNotifiedBy(target, [target] { target->setKind(QStringLiteral("location")); }),
            QStringList({QStringLiteral("kind")}));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(target->selectedIndex(), 0);

        backend().dropOffPoints() = seeded;
        app::locations::ExitLocationLoader::instance().dropCache();
    }

    // A "go" tapped while the list is still being fetched shows that it waits, with the location
    // row drawn as a placeholder, and goes with the first location once the list is there.
    void aGoWhileTheListIsHeldGoesOnceItArrives() {
        SpeedTestAccelerateController *target = openTargetWithTheListHeld(vendorsim::Fault());
        QVERIFY(target);
        QVERIFY2(target->loading(), "the list arrived before the tap");
        QVERIFY(find("skeletonShapes"));
        QVERIFY(find("goButton"));
        m_window.clickAt(find("goButton"));
        QVERIFY(target->goWaiting());
        QVERIFY(find("goWaitingDots"));
        QCOMPARE(text(find("goButton")), QString());
        m_window.grab(QStringLiteral("speedtest_accelerate_waiting"));
        QCOMPARE(app::Navigator::instance().currentRouteName(),
                 QStringLiteral("/speedTestAccelerate"));

        QTRY_COMPARE_WITH_TIMEOUT(app::Navigator::instance().currentRouteName(),
                                  QStringLiteral("/speedTestAccelerateResult"), 15000);
        const ordered_json argument =
            app::pages::speedtest::jsonOfArgument(app::Navigator::instance().routeArguments());
        QCOMPARE(argument.value("type", std::string()), "location");
        std::string firstOnline;
        for (const ordered_json &point : backend().dropOffPoints()) {
            if (point.value("status", std::string()) == "online") {
                firstOnline = point.value("QNodeCode", std::string());
                break;
            }
        }
        QVERIFY(!firstOnline.empty());
        QVERIFY(argument.at("location").is_object());
        QCOMPARE(argument.at("location").value("QNodeCode", std::string()), firstOnline);
    }

    // With no list kept and a fetch that fails, a waiting "go" and a later one each say that the
    // list could not be had, as the home does, and no test starts without a location.
    void aFailedFetchGivesTheFailureAndNoTest() {
        SpeedTestAccelerateController *target = openTargetWithTheListHeld(
            vendorsim::Fault::errorReply(500, QStringLiteral("E1"), QStringLiteral("try later")));
        QVERIFY(target);
        QVERIFY2(target->loading(), "the list failed before the tap");
        QVERIFY(find("goButton"));
        m_window.clickAt(find("goButton"));
        QVERIFY(target->goWaiting());

        QTRY_VERIFY_WITH_TIMEOUT(!target->loading(), 15000);
        QVERIFY(!target->goWaiting());
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 1);
        QCOMPARE(newestDialogContent(), QStringLiteral("获取配置失败，请重试"));
        QCOMPARE(text(find("goButton")), QStringLiteral("Go"));
        QCOMPARE(app::Navigator::instance().currentRouteName(),
                 QStringLiteral("/speedTestAccelerate"));

        app::DialogService::instance().reset();
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 0);
        QVERIFY(find("goButton"));
        m_window.clickAt(find("goButton"));
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 1);
        QCOMPARE(newestDialogContent(), QStringLiteral("获取配置失败，请重试"));
        QTest::qWait(300);
        QCOMPARE(app::Navigator::instance().currentRouteName(),
                 QStringLiteral("/speedTestAccelerate"));
    }

    // The entry points show through a list model: a tap marks a tile, notifies nothing but the
    // choice and keeps the tiles made.
    void aTapOnAnEntryPointKeepsTheTiles() {
        const ordered_json seeded = backend().pickUpPoints();
        ordered_json second = seeded.at(0);
        second["QNodeCode"] = "pp-as-1";
        second["country"] = "Singapore";
        second["city"] = "Singapore";
        backend().pickUpPoints().push_back(second);
        openPage("/pickUpPointList", "entryPointListPage");
        auto *list = controller<EntryPointListController>();
        QVERIFY(list);
        QTRY_VERIFY(list->entryPoints().size() >= 2);
        QTRY_COMPARE(m_window.findAll("entryPointTile", true).size(),
                     qsizetype(list->entryPoints().size()));
        QCOMPARE(text(find("entryPointCount")),
                 QStringLiteral("All servers (%1)").arg(list->entryPoints().size()));
        const QList<QQuickItem *> tiles = m_window.findAll("entryPointTile", true);
        QList<QPointer<QQuickItem>> made(tiles.cbegin(), tiles.cend());
        QCOMPARE(propertiesNotifiedBy(list, [&] { m_window.clickAt(tiles.at(1)); }),
                 QStringList({QStringLiteral("selectedIndex")}));
        QCOMPARE(list->selectedIndex(), 1);
        QVERIFY(find("confirmEntryPointButton")->isEnabled());
        QTest::qWait(100);
        for (const QPointer<QQuickItem> &tile : std::as_const(made))
            QVERIFY(tile);
        m_window.grab(QStringLiteral("speedtest_entry_points"));
        backend().pickUpPoints() = seeded;
    }

    // A location test: both downloads, the effect and the latency with the router's delay; the
    // route panel has two stops.
    void theLocationTestShowsBothSpeedsTheEffectAndTheLatency() {
        QVERIFY(openHome());
        openPage("/speedTestAccelerateResult", "speedTestResultPage",
                 accelerationArgument("location"));
        auto *test = controller<AccelerationSpeedTestController>();
        QVERIFY(test);
        QTRY_VERIFY_WITH_TIMEOUT(test->currentMbps() > 0, 10000);
        QVERIFY(shows("speedGauge") && !shows("effectCard"));
        QTRY_VERIFY_WITH_TIMEOUT(test->finished(), 30000);
        QTRY_VERIFY(!shows("speedGauge"));
        QVERIFY(shows("effectCard") && shows("resultLatency") && shows("connectStatusRow"));
        QVERIFY(!shows("urlStop"));
        QCOMPARE(heightOf("routeStops"), 80.0);
        const double plain = text(find("publicSpeedValue")).toDouble();
        const double accelerated = text(find("acceleratedSpeedValue")).toDouble();
        QVERIFY2(plain > 5 && accelerated > plain,
                 qPrintable(QString::number(plain) + u' ' + QString::number(accelerated)));
        QCOMPARE(text(find("effectValue")), test->effect() + u'%');
        QVERIFY(text(find("delayValue")).toDouble() >= 30);
        // The longest result still fits the host's window: both actions show without scrolling.
        QVERIFY2(liesInTheWindow("testAgainButton"),
                 qPrintable(
                     QStringLiteral("test again at %1").arg(sceneBox("testAgainButton").bottom())));
        QVERIFY2(
            liesInTheWindow("goBackButton"),
            qPrintable(QStringLiteral("go back at %1").arg(sceneBox("goBackButton").bottom())));
        m_window.grab(QStringLiteral("speedtest_acceleration_result"));
        useTheme("dark");
        m_window.grab(QStringLiteral("speedtest_acceleration_result_dark"));
        useTheme("light");
    }

    // A URL test: the third stop with the address, and neither latency nor connect status.
    void theUrlTestShowsTheAddressAndNoLatency() {
        QVERIFY(openHome());
        // The URL test needs a file of 10 MiB: fetched faster, it still takes seconds.
        m_speed->setDownloadRate(40);
        const QString url = m_speed->url(QStringLiteral("/files/10485760")).toString();
        openPage("/speedTestAccelerateResult", "speedTestResultPage",
                 accelerationArgument("url", url));
        auto *test = controller<AccelerationSpeedTestController>();
        QVERIFY(test);
        QVERIFY(shows("urlStop"));
        QTRY_VERIFY_WITH_TIMEOUT(test->finished(), 30000);
        QTRY_VERIFY(shows("effectCard"));
        QVERIFY(shows("urlStop"));
        QVERIFY(!shows("resultLatency") && !shows("connectStatusRow"));
        QCOMPARE(heightOf("routeStops"), 120.0);
        QVERIFY(liesInTheWindow("testAgainButton") && liesInTheWindow("goBackButton"));
        m_window.grab(QStringLiteral("speedtest_url_result"));
        m_speed->setDownloadRate(10);
    }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QGuiApplication application(argc, argv);
    nameTheProbePort();
    TestSpeedTestViews test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_speedtestviews.moc"
