#include "tests/support/supporttestenv.h"

#include "app/api/connectivity.h"
#include "app/api/connectivitychanges.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/frame/applogger.h"
#include "app/frame/appsettings.h"
#include "app/frame/dialogservice.h"
#include "app/frame/navigator.h"
#include "app/frame/rootview.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"
#include "app/frame/theme.h"
#include "app/pages/support/diagnosiscontrollers.h"
#include "app/pages/support/logcontrollers.h"
#include "app/pages/support/ticketcontrollers.h"

#include "tests/fakes/channelcall.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// The QML modules are linked statically, and these lines keep their plugins in the program;
// without them the pages' imports would not resolve.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SupportPlugin)

using supporttest::englishText;

// QObject has to be the first base for moc. The page helpers are inherited privately, as is the
// default for a class, so they serve the tests alone.
class TestDiagnosisPages : public QObject, supporttest::SupportPages {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Set before the pages are opened, since the services read the hook. Fixed names keep the
        // machine's own interfaces, such as a real tunnel, out of the check for another VPN.
        app::diagnostics::diagnosticsHooks().networkInterfaceNames = [] {
            return QStringList{QStringLiteral("lo"), QStringLiteral("eth0")};
        };
        openSupportPages();
    }

    void cleanupTestCase() { closeSupportPages(); }

    void theNetworkTestRunsWhenReadyAndUploadsTheReport() {
        server().clearJournal();
        QVariantMap arguments{{QStringLiteral("isReport"), true}};
        // openPage also draws a frame, which fires the ready hooks, so the test is already running
        // when the page is handed back.
        auto *controller = openPage<app::support::NetworkTestController>(
            app::routes::networkTest, arguments, "NetworkTestPage.qml");
        QVERIFY(controller);
        QVERIFY(controller->isReport());
        QVERIFY(!controller->hideBack());
        QVERIFY(controller->running());
        QTRY_COMPARE_WITH_TIMEOUT(controller->running(), false, 10000);
        // Waited for separately from the end of the run, since the upload of the report has a
        // state of its own.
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
        // Takes only the page away. The route stays, and with it the controller, so the pointer
        // can still be used for the next call.
        clearPage();
        detection->checkEnvironment();
        QCOMPARE(app::Navigator::instance().currentRouteName(),
                 QString::fromLatin1(app::routes::networkTest));
        const QVariantMap arguments = app::Navigator::instance().routeArguments().toMap();
        QCOMPARE(arguments.value(QStringLiteral("isReport")), QVariant(false));
        QCOMPARE(arguments.value(QStringLiteral("hideBack")), QVariant(true));
        // The controller has already opened the route, so its page is only shown here; openPage
        // would put a second one on the stack.
        auto *controller = showPage<app::support::NetworkTestController>("NetworkTestPage.qml");
        QVERIFY(!find("reportUploadRow")->isVisible());
        QVERIFY(!find("goBackLink")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(controller->running(), false, 10000);
        // Without a report the upload state stays empty, which is different from a failed upload.
        QCOMPARE(controller->reportUpload(), QString());
        grab(QStringLiteral("network_test"));
        // Two levels to leave: the network test first, then the detection page beneath it.
        closePage();
        closePage();
    }

    // The test opens on top of the consent page, so its way back returns to the consent page.
    void theEnvironmentCheckOpensTheReportingTestOnTop() {
        app::SessionState::instance().signState() = app::SignState::signIn();
        const int depth = app::Navigator::instance().depth();
        auto *check = openPage<app::support::EnvironmentCheckController>(
            app::routes::environmental, {}, "EnvironmentCheckPage.qml");
        QVERIFY(check);
        check->setAgreed(true);
        click("startDetectionButton");
        QCOMPARE(app::Navigator::instance().currentRouteName(),
                 QString::fromLatin1(app::routes::networkTest));
        // Two levels deeper means that the consent page is still under the test; had the test
        // replaced it, the depth would have grown by one.
        QCOMPARE(app::Navigator::instance().depth(), depth + 2);
        QCOMPARE(app::Navigator::instance().routeArguments().toMap(),
                 (QVariantMap{{QStringLiteral("isReport"), true}}));
        auto *controller = showPage<app::support::NetworkTestController>("NetworkTestPage.qml");
        QVERIFY(controller);
        // The run is left to finish before going back, so no check is still under way when its
        // page is closed.
        QTRY_COMPARE_WITH_TIMEOUT(controller->running(), false, 10000);
        clearPage();
        // Goes back through the controller, as the page's own link would. The events processed
        // after it let the closing finish before the route is checked.
        controller->goBack();
        QCoreApplication::processEvents();
        QCOMPARE(app::Navigator::instance().currentRouteName(),
                 QString::fromLatin1(app::routes::environmental));
        QCOMPARE(app::Navigator::instance().depth(), depth + 1);
        // The consent page is the one that was left, with its box still ticked.
        QCOMPARE(
            app::ControllerRegistry::instance().find<app::support::EnvironmentCheckController>(),
            check);
        QVERIFY(check->agreed());
        app::Navigator::instance().goBack();
        QCoreApplication::processEvents();
        QCOMPARE(app::Navigator::instance().depth(), depth);
    }

    // The pictures at the top of the detection pages tint the page they stand on: light on the
    // light page and dark on the dark one, never a pale block on black.
    void theTopPicturesFollowTheTheme_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("page");
        // Two modes and two pages make four rows, and the names built here also go into the file
        // names of the pictures.
        for (const char *mode : {"light", "dark"}) {
            QTest::addRow("environment %s", mode) << mode << "environment";
            QTest::addRow("detection %s", mode) << mode << "detection";
        }
    }
    void theTopPicturesFollowTheTheme() {
        QFETCH(QString, mode);
        QFETCH(QString, page);
        // The theme is chosen before the page opens, so the picture is loaded for the right mode
        // from the start.
        app::ThemeController::instance().current() = app::themeChoiceFor(mode);
        QCOMPARE(app::Theme::instance().isDarkMode(), mode == QLatin1String("dark"));
        if (page == QLatin1String("environment"))
            openPage<app::support::EnvironmentCheckController>(app::routes::environmental, {},
                                                               "EnvironmentCheckPage.qml");
        else
            openPage<app::support::NetworkDetectionController>(app::routes::networkDetection, {},
                                                               "NetworkDetectionPage.qml");
        QQuickItem *picture =
            find(page == QLatin1String("environment") ? "environmentPicture" : "detectionPicture");
        QVERIFY(picture);
        // Status 1 is Image.Ready. A picture grabbed earlier could still lack the image and would
        // measure the bare page.
        QTRY_COMPARE(picture->property("status").toInt(), 1);
        const QImage shot = grab(page + QStringLiteral("_page_") + mode);
        // Only what the picture paints, not the page beside it.
        const QSizeF painted(picture->property("paintedWidth").toReal(),
                             picture->property("paintedHeight").toReal());
        // An image that keeps its proportions can paint less than its item covers, centred in it.
        // An item 400 wide with 300 painted starts at (400 - 300) / 2 = 50.
        const QPointF corner((picture->width() - painted.width()) / 2,
                             (picture->height() - painted.height()) / 2);
        // The scene's coordinates are used directly as pixel positions in the grabbed picture,
        // which holds while one scene unit is one pixel.
        const QRect box = picture->mapRectToScene(QRectF(corner, painted)).toRect();
        QVERIFY(!box.isEmpty());
        double sum = 0;
        // The bottom and right of a QRect belong to it, so both loops run up to and including
        // them. That visits exactly width times height pixels, the number the sum is divided by.
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                const QRgb pixel = shot.pixel(x, y);
                // Weighs the channels by how bright they look to the eye. The weights add up to 1,
                // so a white pixel gives 255.
                sum += 0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel);
            }
        }
        // Scaled to the range from 0 for all black to 1 for all white.
        const double luminance = sum / (255.0 * box.width() * box.height());
        // The light theme is restored and the page closed before the brightness is checked,
        // because a failed check returns at once and would leave both to the following tests.
        app::ThemeController::instance().current() = app::themeChoiceFor(QStringLiteral("light"));
        closePage();
        if (mode == QLatin1String("dark"))
            QVERIFY2(luminance < 0.3, qPrintable(QString::number(luminance)));
        else
            QVERIFY2(luminance > 0.7, qPrintable(QString::number(luminance)));
    }

    // The roaming row shows the repair page in the client's own browser view, never in the
    // user's browser. When the view cannot open, the log keeps why and nothing else shows.
    void theRoamingRowShowsTheRepairPageInTheBrowserView() {
        // Read from the settings, so the calls and the log line below are compared with the
        // address the client itself uses.
        const QString url = app::AppSettings::instance().text("repairPageUrl");
        QVERIFY(url.endsWith(QLatin1String("/public/VantoFix.html")));
        openPage<app::support::NetworkDetectionController>(app::routes::networkDetection, {},
                                                           "NetworkDetectionPage.qml");
        const int depth = app::Navigator::instance().depth();
        {
            // Nothing should reach this channel. It is faked so that a call to the user's browser
            // would be recorded and counted.
            fakes::FakeHostChannel launcher(QStringLiteral("url_launcher"));
            fakes::FakeHostChannel window(QStringLiteral("webview_window"));
            click("roamingRow");
            // The call leaves on a later turn of the event loop, so it is waited for; after that
            // the list has a first entry to read.
            QTRY_COMPARE(window.methods(), QStringList{QStringLiteral("openBrowserView")});
            QCOMPARE(window.calls().constFirst().arguments.toMap(),
                     (QVariantMap{{QStringLiteral("url"), url}}));
            QCOMPARE(launcher.calls().size(), 0);
        }

        // No host serves the browser view.
        const qsizetype before = BackendFixture::instance().logEntries().size();
        click("roamingRow");
        const QString line = QStringLiteral("launchUrl ") + url +
                             QStringLiteral(" error: No implementation found for method "
                                            "openBrowserView on channel webview_window");
        QTRY_VERIFY(BackendFixture::instance().logEntries().mid(before).contains(line));
        // The failure must neither open a page nor leave the current one.
        QCOMPARE(app::Navigator::instance().depth(), depth);
        QCOMPARE(app::Navigator::instance().currentRouteName(),
                 QString::fromLatin1(app::routes::networkDetection));
        closePage();
    }

    // The path through the screens as the log keeps it: the named pages write their open and
    // close lines, the network test only a bare close line, the plain pages nothing.
    void eachPageLogsTheVisitUnderItsOwnName_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QStringList>("lines");
        // The ticket details and the reply form are opened with a ticket, so a ready-made one from
        // the FAQ list is packed as their argument.
        const QVariant ticket = QVariant::fromValue(
            app::support::ticketArguments(app::diagnostics::faqTickets().constFirst()));
        // Builds the pair of lines for a page: "logs" gives "open logs" and "close logs".
        const auto named = [](const char *name) {
            return QStringList{QStringLiteral("open ") + QLatin1String(name),
                               QStringLiteral("close ") + QLatin1String(name)};
        };
        QTest::newRow("network detection") << QString::fromLatin1(app::routes::networkDetection)
                                           << QVariant() << named("network detection");
        QTest::newRow("environment check") << QString::fromLatin1(app::routes::environmental)
                                           << QVariant() << named("environmental detection");
        // The name is empty here, so the expected line is "close" with its trailing space and no
        // open line before it.
        QTest::newRow("network test") << QString::fromLatin1(app::routes::networkTest)
                                      << QVariant(QVariantMap{{QStringLiteral("isReport"), false}})
                                      << QStringList{QStringLiteral("close ")};
        QTest::newRow("network information")
            << QString::fromLatin1(app::routes::network) << QVariant() << named("network page");
        QTest::newRow("logs") << QString::fromLatin1(app::routes::logs) << QVariant()
                              << named("logs");
        QTest::newRow("feedback") << QString::fromLatin1(app::routes::feedback) << QVariant()
                                  << named("feedback page");
        QTest::newRow("operation logs")
            << QString::fromLatin1(app::routes::operationLogs) << QVariant() << QStringList();
        QTest::newRow("ticket list")
            << QString::fromLatin1(app::routes::reportRecordList) << QVariant() << QStringList();
        QTest::newRow("report form")
            << QString::fromLatin1(app::routes::reportProblem) << QVariant() << QStringList();
        QTest::newRow("ticket details")
            << QString::fromLatin1(app::routes::reportDetails) << ticket << QStringList();
        QTest::newRow("reply form")
            << QString::fromLatin1(app::routes::replyProblem) << ticket << QStringList();
    }
    void eachPageLogsTheVisitUnderItsOwnName() {
        QFETCH(QString, route);
        QFETCH(QVariant, arguments);
        QFETCH(QStringList, lines);
        // The log keeps growing over the whole run; only the entries from this position on belong
        // to the visit.
        const qsizetype before = BackendFixture::instance().logEntries().size();
        app::Navigator::instance().open(route, arguments);
        QCOMPARE(app::Navigator::instance().currentRouteName(), route);
        // No QML page is loaded here; the frame alone lets the ready hooks of the route's
        // controller run.
        drawFrame();
        auto &registry = app::ControllerRegistry::instance();
        // True just for the row that opened the network test, as the controllers follow their
        // routes. Its run has to end before the route is left.
        if (registry.isRegistered<app::support::NetworkTestController>())
            QTRY_COMPARE_WITH_TIMEOUT(
                registry.find<app::support::NetworkTestController>()->running(), false, 10000);
        app::Navigator::instance().goBack();
        // Lets the closing finish, so that its line is in the log before the log is read.
        QCoreApplication::processEvents();
        QStringList visit;
        // Other entries, such as those of the network test, may fall in between. The space after
        // the word keeps the filter to visit lines, and the comparison then checks both their
        // number and their order.
        for (const QString &entry : BackendFixture::instance().logEntries().mid(before)) {
            if (entry.startsWith(QLatin1String("open ")) ||
                entry.startsWith(QLatin1String("close ")))
                visit << entry;
        }
        QCOMPARE(visit, lines);
    }

    void theOperationLogsCopyAndClear() {
        // Looks like markup on purpose: the line has to come through to the list character by
        // character.
        app::writeInfoLog(QStringLiteral("<b>not markup</b>"));
        auto *controller = openPage<app::support::OperationLogsController>(
            app::routes::operationLogs, {}, "OperationLogsPage.qml");
        QVERIFY(!controller->lines().isEmpty());
        // Compared by its end, which leaves room for whatever the logger writes in front of the
        // message.
        QVERIFY(controller->lines().last().endsWith(QStringLiteral("<b>not markup</b>")));
        grab(QStringLiteral("operation_logs"));
        controller->copyLogs();
        QCOMPARE(QGuiApplication::clipboard()->text(), controller->lines().join(u'\n'));
        // Despite its name this call clears: the list is empty afterwards and the log file has no
        // bytes left.
        controller->refreshOperationLogs();
        QVERIFY(controller->lines().isEmpty());
        QCOMPARE(QFileInfo(app::AppLogger::instance().sink()->path()).size(), 0);
        // Copying an empty log replaces the clipboard with empty text, so the lines copied before
        // do not linger there.
        controller->copyLogs();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        closePage();
        app::writeInfoLog(QStringLiteral("after the clear"));
        // The page is opened anew and the controller fetched again, since the first one went with
        // its route. One line shows that the file took new entries after the clear and that the
        // old ones did not return.
        controller = openPage<app::support::OperationLogsController>(app::routes::operationLogs, {},
                                                                     "OperationLogsPage.qml");
        QCOMPARE(controller->lines().size(), 1);
        closePage();
    }

    // The icons at the end of the logs pages' bars stand as far in from the window's right edge
    // as the back arrow from its left one.
    void theLogIconsKeepTheTitleBarsMargin() {
        // Finds the image to measure: the item itself, or the first image among its direct
        // children. The visible icon counts, not the wider area that takes the tap. Null is passed
        // through and caught by the check below.
        const auto icon = [](QQuickItem *item) -> QQuickItem * {
            if (!item || item->inherits("QQuickImage"))
                return item;
            const auto children = item->childItems();
            for (QQuickItem *child : children) {
                if (child->inherits("QQuickImage"))
                    return child;
            }
            return nullptr;
        };
        const auto check = [&](const char *lastAction) {
            QQuickItem *back = icon(find("backButton"));
            QQuickItem *last = icon(find(lastAction));
            // Inside a lambda a failed check leaves only the lambda, so the test is marked as
            // failed but still goes on to the next page.
            QVERIFY(back && last);
            const qreal leading = back->mapToScene(QPointF()).x();
            // The distance from the icon's right edge to the window's: in a window 400 wide, an
            // icon that ends at 384 leaves 16.
            const qreal trailing =
                last->window()->width() - last->mapToScene(QPointF(last->width(), 0)).x();
            // The comparison is relative and tolerates just rounding errors. It suits margins
            // above zero, since against 0 it has no tolerance.
            QVERIFY2(qFuzzyCompare(trailing, leading),
                     qPrintable(QStringLiteral("%1 from the right, %2 from the left")
                                    .arg(trailing)
                                    .arg(leading)));
        };
        openPage<app::support::OperationLogsController>(app::routes::operationLogs, {},
                                                        "OperationLogsPage.qml");
        check("clearLogsAction");
        grab(QStringLiteral("operation_logs_title_bar"));
        closePage();
        openPage<app::support::LogsController>(app::routes::logs, {}, "LogsPage.qml");
        check("copyLogsAction");
        grab(QStringLiteral("logs_title_bar"));
        closePage();
    }

    // A change event names the kinds of the host's own link scan, which calls a bridged or
    // virtual uplink "other"; the page shows what the connectivity check finds after it.
    void theNetworkInfoFollowsTheConnectivityCheck() {
        // Shared with the query, which is kept beyond this function, so changing the list later
        // changes what the next check finds.
        const auto checked = std::make_shared<QStringList>(QStringList{QStringLiteral("ethernet")});
        app::setConnectionKindsQuery([checked]() { return answerKinds(*checked); });
        auto *controller = openPage<app::support::NetworkInfoController>(app::routes::network, {},
                                                                         "NetworkInfoPage.qml");
        QTRY_VERIFY_WITH_TIMEOUT(!controller->loading(), 10000);
        QCOMPARE(controller->ip(), QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(controller->networkStateText(), englishText("networkStateSuccess"));
        grab(QStringLiteral("network_info"));

        // The event says "other" while the query still answers "ethernet", so the two disagree on
        // purpose.
        app::ConnectivityChanges::publish({QStringLiteral("other")});
        // A plain wait, because the text is expected to stay: a retrying comparison would pass at
        // once, before the event had any effect.
        QTest::qWait(50);
        QCOMPARE(controller->networkStateText(), englishText("networkStateSuccess"));

        *checked = {QStringLiteral("none")};
        // The answer is changed before this event, which only prompts a new check; in the other
        // order the check could still find the old kind.
        app::ConnectivityChanges::publish({QStringLiteral("none")});
        QTRY_COMPARE(controller->networkStateText(), englishText("networkStateError"));
        QCOMPARE(controller->networkStateColour(), QColor(0xF4, 0x43, 0x36));
        closePage();
        // The query is shared by the whole run, so the fixture's own answer is put back for what
        // follows.
        BackendFixture::answerConnectionKinds();
    }

private:
    // The list is taken by value and so lives in the coroutine's frame. Being a function of its
    // own, it also spares the query's lambda from being a coroutine, whose captures would depend
    // on the closure staying alive.
    static QCoro::Task<QStringList> answerKinds(QStringList kinds) { co_return kinds; }

    vendorsim::BackendServer &server() { return BackendFixture::instance().server(); }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    // The pages need a window and the clipboard, which take a GUI application. It is created after
    // the environment is prepared and before the test object, so it also outlives it.
    QGuiApplication application(argc, argv);
    TestDiagnosisPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diagnosispages.moc"
