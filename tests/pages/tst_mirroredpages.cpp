// The window in a language read right to left: the whole layout mirrors, through the real root
// view with every page module installed, and each main page is pictured in Arabic for a person to
// look at (screenshots land in screenshots/ beside the program).
#include "tests/locations/locationstestenv.h"
#include "tests/pages/pagestestenv.h"

#include "app/account/install.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/rootview.h"
#include "app/frame/theme.h"
#include "app/localization/install.h"
#include "app/localization/translator.h"
#include "app/pages/account/install.h"
#include "app/pages/locations/install.h"
#include "app/pages/settings/install.h"
#include "app/pages/support/install.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Beside the installs in initTestCase(), the QML side of each page module has to be linked in too.
// App_Connection is here because the home tab's QML file is loaded from it.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_ConnectionPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_AccountPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_LocationsPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SupportPlugin)

namespace {

// Gives the item's place in window coordinates, where left and right are what a person sees. An
// item's own x is relative to its parent and would say nothing about the order on screen. The item
// must not be null.
QRectF sceneRect(const QQuickItem *item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Text.AlignRight as the views' texts report it.
constexpr int alignRight = 2;

} // namespace

// Turns the app between English and Arabic and measures where things stand in the window. The
// helpers open a page, wait until it has stopped moving, and compare rectangles in window
// coordinates; the tests use them before and after the switch. Language, theme, tab and page stack
// belong to the app as a whole and outlive a test, so init() and cleanup() set them back.
class TestMirroredPages : public QObject {
    Q_OBJECT

    pagestest::RootViewWindow m_window;

    QQuickItem *find(const char *objectName) const { return m_window.find(objectName, true); }
    // A null item gives null back, so lookups can be nested: if the page is missing, the null
    // travels on to the QVERIFY in clickAt() or in a verify helper and fails there instead of
    // crashing.
    QQuickItem *findIn(QQuickItem *item, const char *objectName) const {
        return item ? viewtest::findItem(item, QString::fromLatin1(objectName), true) : nullptr;
    }
    // The page that has slid in, not one leaving.
    QQuickItem *page(const char *objectName) const {
        // A page that is sliding has its left edge off the window's, so only one whose left edge
        // maps to x 0 counts. While everything is still moving the result is null, which is why
        // callers poll.
        for (QQuickItem *item : m_window.findAll(objectName, true)) {
            if (qFuzzyIsNull(item->mapToScene(QPointF(0, 0)).x()))
                return item;
        }
        return nullptr;
    }
    // Once the stack's transition is over: taps land on the page, not on one leaving.
    bool settled() const {
        // busy is true while the stack runs a transition. A missing stack counts as not settled.
        QQuickItem *stack = find("pageStack");
        return stack && !stack->property("busy").toBool();
    }
    QQuickItem *openPage(const char *route, const char *pageName) {
        app::Navigator::instance().open(QString::fromLatin1(route));
        // Both conditions are needed: the page stands at x 0, and the stack has finished with the
        // page it replaces. When the wait runs out the result is null, so callers have to check it
        // before use.
        if (!QTest::qWaitFor([&] { return page(pageName) != nullptr && settled(); }))
            return nullptr;
        // Its first texts settle.
        QTest::qWait(200);
        // Looked up again rather than remembered, so the pointer returned is the page as it stands
        // after the pause.
        return page(pageName);
    }
    void clickAt(QQuickItem *item) {
        QVERIFY(item);
        m_window.clickAt(item);
    }
    // Changes the translator directly, without the language page. The tests that switch to Arabic
    // this way then wait for QGuiApplication::layoutDirection() to follow before they measure
    // anything.
    static void setLocale(const char *language, const char *country) {
        app::appTranslator().setCurrentLocale(
            app::AppLocale(QString::fromLatin1(language), QString::fromLatin1(country)));
    }

    // A settings row reads from the start of the line: in a mirrored window its arrow stands at
    // the left end, turned to point left, and its title is aligned to the right.
    void verifyRowReadsFromItsStart(QQuickItem *row, bool mirrored) {
        QVERIFY(row);
        QQuickItem *title = findIn(row, "rowTitle");
        QQuickItem *arrow = findIn(row, "rowArrow");
        QVERIFY(title && arrow);
        const QRectF rowRect = sceneRect(row);
        const QRectF arrowRect = sceneRect(arrow);
        if (mirrored) {
            // The arrow has to end before the title begins, with no overlap. The positions go into
            // the message, as a bare failure would not tell which of the two is misplaced.
            QVERIFY2(arrowRect.right() < sceneRect(title).left(),
                     qPrintable(QStringLiteral("arrow %1..%2, title from %3")
                                    .arg(arrowRect.left())
                                    .arg(arrowRect.right())
                                    .arg(sceneRect(title).left())));
            // The arrow must also be near the row's edge, not merely on the right side of the
            // title: for a row starting at x 16, its left edge has to be below 56.
            QVERIFY(arrowRect.left() < rowRect.left() + 40);
            // The effective alignment is the one in force after mirroring. The plain
            // horizontalAlignment keeps the value set in QML and would read the same in both
            // directions.
            QCOMPARE(title->property("effectiveHorizontalAlignment").toInt(), alignRight);
        } else {
            QVERIFY(arrowRect.left() > sceneRect(title).right());
            QVERIFY(arrowRect.right() > rowRect.right() - 40);
            QVERIFY(title->property("effectiveHorizontalAlignment").toInt() != alignRight);
        }
        // Position and picture are separate matters: the arrow could move to the other end and
        // still point the old way, so its mirror flag is checked by itself.
        QCOMPARE(arrow->property("mirror").toBool(), mirrored);
    }

    // The back arrow stands at the end the line starts from, pointing away from the page.
    void verifyBackArrowAtTheStart(QQuickItem *pageItem, bool mirrored) {
        // Measured against the window's edges with one pixel to spare: mirrored, the button's
        // right edge reaches the window's width; otherwise its left edge is at 0.
        QQuickItem *back = findIn(pageItem, "backButton");
        QVERIFY(back);
        const QRectF backRect = sceneRect(back);
        if (mirrored)
            QVERIFY2(backRect.right() >= m_window.view->width() - 1,
                     qPrintable(QString::number(backRect.right())));
        else
            QVERIFY2(backRect.left() <= 1, qPrintable(QString::number(backRect.left())));
        // Takes the button's first child as its icon, so the icon has to remain the first item
        // inside backButton.
        QQuickItem *icon = back->childItems().first();
        QCOMPARE(icon->property("mirror").toBool(), mirrored);
    }

private Q_SLOTS:
    void initTestCase() {
        locationstest::setUpServices();
        app::localization::install();
        app::account::install();
        app::accountpages::install();
        app::locationpages::install();
        app::settingspages::install();
        app::support::install();
        // The home tab without the connection's services: the page alone is pictured.
        app::MainController::setTabPage(
            0, QUrl(QStringLiteral("qrc:/qt/qml/App/Connection/qml/HomePage.qml")));
        // Comes after the installs and the choice of the home tab's page, so the window finds them
        // in place when it loads. An empty text means that it opened.
        const QString failure = m_window.openRootView();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase() { m_window.closeRootView(); }

    // Every test starts in the light theme and in English. theMainPageMirrors, for one, ends in
    // the dark theme, and the pictures would otherwise depend on the order of the tests.
    void init() {
        locationstest::resetServices();
        app::ThemeController::instance().current() = app::themeChoiceFor(QStringLiteral("light"));
        setLocale("en", "US");
    }

    void cleanup() {
        // The language goes back first, so the pages close in the left-to-right layout. Depth 1
        // means that only the main page is left on the stack. The tab is set as well, because
        // theMainPageMirrors leaves the settings tab open.
        setLocale("en", "US");
        pagestest::RootViewWindow::backToMainPage();
        QTRY_COMPARE(app::Navigator::instance().depth(), 1);
        app::ControllerRegistry::instance().find<app::MainController>()->state()->setTabIndex(0);
        QTest::qWait(300);
    }

    // Arabic picked on the language page mirrors the window at once, and English turns it back.
    void theLanguagePageTurnsTheLayoutRound() {
        // Holds because init() has set English; without this start the change below would prove
        // nothing.
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        QQuickItem *settings = openPage("/settings", "settingsPage");
        QVERIFY(settings);
        verifyRowReadsFromItsStart(findIn(settings, "languagesRow"), false);
        verifyBackArrowAtTheStart(settings, false);

        QQuickItem *languages = openPage("/languages", "languagesPage");
        QVERIFY(languages);
        // Rows are named after language and country, here ar and SA.
        clickAt(findIn(languages, "languageRow_ar_SA"));
        QTRY_COMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        QTest::qWait(100);
        // The page was not reopened: the same items that were laid out left to right have to turn
        // round in place.
        verifyBackArrowAtTheStart(languages, true);
        // The mark of a row is at its left end; a name in Latin letters is aligned right.
        QQuickItem *english = findIn(languages, "languageRow_en_US");
        QVERIFY(english);
        QQuickItem *mark = findIn(english, "checkMark");
        QVERIFY(mark);
        // The whole mark has to lie in the left half of the row, its right edge before the row's
        // centre.
        QVERIFY(sceneRect(mark).right() < sceneRect(english).center().x());
        QList<QQuickItem *> texts;
        // Looks among the children of the row's first item and picks the texts by class name,
        // which needs no private Qt header. Exactly one is expected, the language's own name.
        for (QQuickItem *child : english->childItems().first()->childItems()) {
            if (child->inherits("QQuickText"))
                texts.append(child);
        }
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts.first()->property("text").toString(), QStringLiteral("English"));
        // A text with no alignment set follows the direction of its own letters, so a Latin name
        // would stay on the left in a mirrored window. The right alignment shows that this does
        // not happen here.
        QCOMPARE(texts.first()->property("effectiveHorizontalAlignment").toInt(), alignRight);
        // The width only proves that a picture was taken; how it looks is left to the person who
        // opens it.
        QVERIFY(m_window.grab(QStringLiteral("rtl_languages")).width() > 0);

        app::Navigator::instance().goBack();
        // Three things have to hold: the settings page is in place, the languages page has left
        // the tree, and the transition is over.
        QTRY_VERIFY(page("settingsPage") && !find("languagesPage") && settled());
        QTest::qWait(200);
        // This page lay under the language page during the switch, so the checks cover a page that
        // was out of sight when the direction changed.
        settings = page("settingsPage");
        verifyRowReadsFromItsStart(findIn(settings, "languagesRow"), true);
        verifyBackArrowAtTheStart(settings, true);
        QVERIFY(m_window.grab(QStringLiteral("rtl_settings")).width() > 0);

        QVERIFY(openPage("/languages", "languagesPage"));
        clickAt(findIn(page("languagesPage"), "languageRow_en_US"));
        QTRY_COMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        app::Navigator::instance().goBack();
        QTRY_VERIFY(page("settingsPage") && !find("languagesPage") && settled());
        QTest::qWait(200);
        verifyRowReadsFromItsStart(findIn(page("settingsPage"), "languagesRow"), false);
    }

    // The two tabs of the main page in Arabic: the tabs change places, and the mode card's arrow
    // points left from the card's left end.
    void theMainPageMirrors() {
        setLocale("ar", "SA");
        QTRY_COMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        // Smart mode is chosen so that the home page shows the smart mode card, which the next
        // line waits for.
        app::SessionState::instance().connectType() = app::ConnectType::smart;
        QTRY_VERIFY(find("smartModeCard"));
        QTest::qWait(300);
        QQuickItem *homeTab = find("tab_home");
        QQuickItem *settingsTab = find("tab_settings");
        QVERIFY(homeTab && settingsTab);
        // In English the home tab comes first, here it comes second. With tabs 100 wide, settings
        // would cover 0 to 100 and home start at 100, and 100 > 99 passes; the one pixel allows
        // for rounding. Unmirrored, home would start at 0 and fail.
        QVERIFY(sceneRect(homeTab).left() > sceneRect(settingsTab).right() - 1);
        QVERIFY(m_window.grab(QStringLiteral("rtl_home")).width() > 0);

        // A dialog mirrors with the page under it.
        app::DialogHelper::showConfirmDialog(app::translateKey(QStringLiteral("pleaseStopConnect")),
                                             [] {}, [] {},
                                             app::translateKey(QStringLiteral("warn")));
        QTRY_VERIFY(find("dialog_confirm"));
        QTest::qWait(300);
        QVERIFY(m_window.grab(QStringLiteral("rtl_confirm_dialog")).width() > 0);
        // Takes the dialog away, so that the tap on the settings tab reaches the tab and not the
        // dialog over it.
        app::DialogService::instance().reset();

        clickAt(settingsTab);
        QTRY_VERIFY(find("minePage"));
        QTest::qWait(300);
        QQuickItem *internetTest = find("mineInternetTestRow");
        verifyRowReadsFromItsStart(internetTest, true);
        QVERIFY(m_window.grab(QStringLiteral("rtl_mine")).width() > 0);
        // Switches the theme on the open page, so the second picture shows the same rows in dark
        // colours.
        app::ThemeController::instance().current() = app::themeChoiceFor(QStringLiteral("dark"));
        QVERIFY(m_window.grab(QStringLiteral("rtl_mine_dark")).width() > 0);
    }

    // The pages a person reaches from the settings tab, pictured in Arabic: each has its back
    // arrow at the right end, pointing right.
    void eachPageIsPicturedInArabic_data() {
        // One row makes one picture. Two routes share featurePage, and /quic comes twice, once for
        // each theme, so neither the page name nor the route alone tells the pictures apart.
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("pageName");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("theme");
        QTest::newRow("about") << "/about"
                               << "aboutPage" << false << "light";
        QTest::newRow("dark mode") << "/darkMode"
                                   << "darkModePage" << false << "light";
        QTest::newRow("weak network optimization") << "/quic"
                                                   << "featurePage" << false << "light";
        QTest::newRow("weak network optimization dark") << "/quic"
                                                        << "featurePage" << false << "dark";
        QTest::newRow("kill switch") << "/killSwitch"
                                     << "featurePage" << false << "light";
        QTest::newRow("dns settings") << "/dnsSettings"
                                      << "dnsSettingsPage" << false << "light";
        QTest::newRow("port settings") << "/portSettings"
                                       << "portSettingsPage" << false << "light";
        QTest::newRow("privacy") << "/privacy"
                                 << "privacyPage" << false << "light";
        QTest::newRow("terms") << "/termsService"
                               << "termsPage" << false << "light";
        QTest::newRow("sign in") << "/signIn"
                                 << "signInPage" << false << "light";
        QTest::newRow("account") << "/account"
                                 << "accountPage" << true << "light";
        QTest::newRow("devices") << "/devices"
                                 << "devicesPage" << true << "light";
        QTest::newRow("connect mode") << "/connectMode"
                                      << "connectModePage" << true << "light";
        QTest::newRow("application optimization") << "/appOptimization"
                                                  << "appOptimizationPage" << true << "light";
        QTest::newRow("logs") << "/logs"
                              << "logsPage" << true << "light";
        QTest::newRow("report list") << "/reportRecordList"
                                     << "reportListPage" << true << "light";
        QTest::newRow("report problem") << "/reportProblem"
                                        << "reportProblemPage" << true << "light";
    }
    void eachPageIsPicturedInArabic() {
        QFETCH(QString, route);
        QFETCH(QString, pageName);
        QFETCH(bool, signedIn);
        QFETCH(QString, theme);
        if (signedIn)
            locationstest::signIn();
        // The preference is saved to the end before the page opens, so the page finds it switched
        // on from the start.
        if (route == QLatin1String("/quic"))
            QCoro::waitFor(app::savePreference(QStringLiteral("enable_quic"), true));
        app::ThemeController::instance().current() = app::themeChoiceFor(theme);
        setLocale("ar", "SA");
        QTRY_COMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        // The byte arrays are kept in variables because openPage() takes bare character pointers,
        // which have to stay valid through all of its waiting.
        const QByteArray routeName = route.toLatin1();
        const QByteArray name = pageName.toLatin1();
        QQuickItem *shown = openPage(routeName.constData(), name.constData());
        QVERIFY(shown);
        // Its lists and texts arrive from the stand-in.
        QTest::qWait(700);
        verifyBackArrowAtTheStart(shown, true);
        // A ticket's text stays beside its unread dot, between the dot and the status.
        const QList<QQuickItem *> tickets = m_window.findAll("ticketContent", true);
        // Ticket texts must be there on the report list and nowhere else. For /about both sides
        // are true, for /reportRecordList both are false, so a report list that came up empty
        // fails here too instead of skipping the loop.
        QCOMPARE(tickets.isEmpty(), route != QLatin1String("/reportRecordList"));
        // Catches a text squeezed to almost nothing between its neighbours, which would still
        // exist as an item.
        for (QQuickItem *content : tickets)
            QVERIFY2(content->width() > 100, qPrintable(QString::number(content->width())));
        // Pages without this action skip the block.
        if (QQuickItem *action = findIn(shown, "disableFeatureAction")) {
            // "Disable" stands at the left end, clear of the title.
            QQuickItem *title = findIn(shown, "titleArea");
            QVERIFY(title);
            // Read from left to right, the order is action, title, back button. Edges may touch
            // but not overlap.
            QVERIFY(sceneRect(action).right() <= sceneRect(title).left());
            QVERIFY(sceneRect(title).right() <= sceneRect(findIn(shown, "backButton")).left());
        }
        // The name comes from the route without its slash, and a theme other than light is added
        // at the end: /quic gives rtl_quic in light and rtl_quic_dark in dark, so the two do not
        // overwrite each other.
        QString shot = QStringLiteral("rtl_") + route.mid(1);
        if (theme != QLatin1String("light"))
            shot += u'_' + theme;
        QVERIFY(m_window.grab(shot).width() > 0);
    }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QGuiApplication application(argc, argv);
    // Created after the application and so destroyed before it: the window it holds must not
    // outlive the application object.
    TestMirroredPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mirroredpages.moc"
