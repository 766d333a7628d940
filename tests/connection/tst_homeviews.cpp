/*
 * Opens the real home page in a window and drives it through the session and theme singletons,
 * then checks which named items appear, whether they are visible and what colour they draw. Most
 * checks retry while the event loop runs, because the page answers a state change later than the
 * assignment. The window and the singletons are shared by all tests here, so a test that changes
 * them affects those after it. Two tests build small components of their own on the same QML
 * engine, so they need the page opened by initTestCase.
 */
#include "app/connection/homecontroller.h"
#include "app/coreconfig/configgeneration.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/iconprovider.h"
#include "app/frame/maincontroller.h"
#include "app/frame/rootview.h"
#include "app/frame/sessionstate.h"
#include "app/frame/theme.h"
#include "connectiontestenv.h"
#include "tests/frame/viewtestenv.h"

#include "engine/engine.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Statically linked QML plugins must be imported by name. Without these two lines the linker may
// drop them, and the QML modules would be missing at run time.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_ConnectionPlugin)

namespace {

// Takes a plain number, so a test can also pass one that no named state has, such as 9.
void setState(int state) {
    app::SessionState::instance().connectionState() = app::ConnectionState(state);
}

// The log as it stood at each start of the signed-in services.
QList<QStringList> &signedInStarts() {
    // A function static, so the hook set in initTestCase can reach the list without capturing the
    // test object. Each entry is a snapshot of the whole log, which lets a test prove what had
    // been logged before the start.
    static QList<QStringList> starts;
    return starts;
}

} // namespace

class TestHomeViews : public QObject {
    Q_OBJECT

    viewtest::ViewWindow m_window;

    QQuickItem *find(const char *name) const { return m_window.find(name); }

private Q_SLOTS:
    void breathingScaleFollowsTheEaseInBothWays_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("scale");
        QTest::newRow("start") << 0.0 << 1.0;
        // The way out is an ease-in: halfway in time only about 0.315 of the 0.12 growth is done,
        // giving 1.03784.
        QTest::newRow("half way out") << 0.5 << 1.03784;
        QTest::newRow("fully out") << 1.0 << 1.12;
        // The way back mirrors the way out: 1.25 s is a quarter into the return and has the scale
        // of 0.75 s. A whole cycle therefore takes 2 s, and 2.5 s repeats the value of 0.5 s.
        QTest::newRow("a quarter back") << 1.25 << 1.07462;
        QTest::newRow("back at the start") << 2.0 << 1.0;
        QTest::newRow("second cycle") << 2.5 << 1.03784;
    }
    void breathingScaleFollowsTheEaseInBothWays() {
        QFETCH(double, seconds);
        QFETCH(double, scale);
        // The table's values are rounded to five decimals, so the comparison allows a difference
        // below 1e-4.
        QVERIFY2(std::abs(app::connection::breathingScaleAt(seconds) - scale) < 1e-4,
                 qPrintable(QString::number(app::connection::breathingScaleAt(seconds), 'f', 6)));
    }

    // Qt Test runs this before every test, including the one declared above it. The two "not yet
    // made" checks have to come before the page opens, since opening it creates what they look
    // for.
    void initTestCase() {
        BackendFixture::instance();
        QCoro::waitFor(app::loadPreferenceStore());
        // The page sits in the main shell: its binding is there, its controller not yet made.
        app::mainBinding();
        QVERIFY(
            !app::ControllerRegistry::instance().isCreated(&app::MainController::staticMetaObject));
        QVERIFY(!app::coreconfig::generationServicesExist());
        app::SessionState::instance().signState() = app::SignState::signIn();
        // Set before the page opens, as the page calls this hook by itself once it is drawn. A
        // later assignment could miss that call.
        app::connection::connectionHooks().startSignedInServices = [] {
            signedInStarts().append(conntest::logMessages());
        };
        const QString error =
            m_window.open(QUrl(QStringLiteral("qrc:/qt/qml/App/Connection/qml/HomePage.qml")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_window.close(); }

    // Creating the page's controller makes the main controller and the generation services;
    // once the page is drawn it logs its opening and only then starts the signed-in services.
    void theControllerOpensBeforeItStartsTheSignedInServices() {
        QVERIFY(
            app::ControllerRegistry::instance().isCreated(&app::MainController::staticMetaObject));
        QVERIFY(app::coreconfig::generationServicesExist());
        // The start comes only after the page is drawn, so this waits for it. Looking at the first
        // snapshot then proves the order: the opening line must already be in the log at that
        // moment.
        QTRY_VERIFY(!signedInStarts().isEmpty());
        QVERIFY2(signedInStarts().first().contains(QStringLiteral("open home page")),
                 qPrintable(signedInStarts().first().join(u'|')));
    }

    void theButtonShowsOneFacePerState_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("face");
        QTest::newRow("disconnected") << 0 << "idleFace";
        QTest::newRow("connecting") << 1 << "connectingFace";
        QTest::newRow("connected") << 2 << "connectedFace";
        QTest::newRow("disconnecting") << 3 << "disconnectingFace";
        // Reloading shares the connecting face, and a number outside the known states falls back
        // to the idle one.
        QTest::newRow("reloading") << 4 << "connectingFace";
        QTest::newRow("unknown") << 9 << "idleFace";
    }
    void theButtonShowsOneFacePerState() {
        QFETCH(int, state);
        QFETCH(QString, face);
        setState(state);
        QTRY_VERIFY(viewtest::findItem(m_window.view->contentItem(), face));
        QVERIFY(find("connectButton"));
        // States above 3 reuse a face, and the file is named after the face. Without this limit,
        // state 4 would overwrite the picture of state 1, and state 9 that of state 0.
        if (state <= 3) {
            QTest::qWait(300);
            m_window.view->grabWindow().save(
                viewtest::screenshotPath(QStringLiteral("home_") + face));
        }
    }

    // The idle ring keeps to the page's theme: a pale blue disc on the light page, a deep blue
    // one on the black page, never the light disc glaring on black.
    void theIdleRingFollowsTheTheme_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void theIdleRingFollowsTheTheme() {
        QFETCH(QString, theme);
        const bool dark = theme == QLatin1String("dark");
        app::ThemeController::instance().current() = app::themeChoiceFor(theme);
        // Restores the light theme on every way out, including the early return of a failed check.
        // Otherwise the dark theme would carry over into the tests that follow.
        const auto lightAgain = qScopeGuard([] {
            app::ThemeController::instance().current() = app::themeChoiceFor(QStringLiteral("light"));
        });
        setState(0);
        QTRY_VERIFY(find("idleFace"));
        QTRY_COMPARE(app::Theme::instance().isDarkMode(), dark);
        QTest::qWait(300);
        const QImage picture = m_window.view->grabWindow();
        picture.save(viewtest::screenshotPath(QStringLiteral("home_idleFace_") + theme));
        QQuickItem *face = find("idleFace");
        // Scene coordinates are logical while the grabbed picture counts device pixels. At a ratio
        // of 2, a centre at 100, 100 is pixel 200, 200, and the offsets below are scaled in the
        // same way.
        const QPointF centre = face->mapToScene(QPointF(face->width() / 2, face->height() / 2)) *
                               picture.devicePixelRatio();
        // Points of the ring's band (radius 86 to 108 of the 225 art) all round it, and one of
        // the centre beside the power sign.
        QList<QPointF> points;
        // Eight points, 45 degrees apart, at radius 97, the middle of the 86 to 108 band: 0
        // degrees gives 97, 0 and 45 degrees about 68.6, 68.6. The offsets are not scaled to the
        // item, so they hold only while the art is drawn 225 units wide.
        for (int degrees = 0; degrees < 360; degrees += 45) {
            const double radians = qDegreesToRadians(double(degrees));
            points.append(QPointF(std::cos(radians), std::sin(radians)) * 97);
        }
        points.append(QPointF(-35, -25));
        for (const QPointF &offset : points) {
            const QPoint at = (centre + offset * picture.devicePixelRatio()).toPoint();
            const QColor colour = picture.pixelColor(at);
            const QString where = QStringLiteral("%1 at %2, %3")
                                      .arg(colour.name())
                                      .arg(offset.x())
                                      .arg(offset.y());
            // Blue must exceed red in both themes; lightness then tells them apart. On a scale to
            // 255, dark has to stay below 80 and light above 192, so a light disc on the black
            // page fails.
            QVERIFY2(colour.blue() > colour.red(), qPrintable(where));
            if (dark)
                QVERIFY2(colour.lightness() < 0x50, qPrintable(where));
            else
                QVERIFY2(colour.lightness() > 0xc0, qPrintable(where));
        }
    }

    void ripplesShowOnlyWhileTheWindowIsFocused() {
        setState(2);
        // Focus is set first, so that the ripples are known to show before it is taken away. The
        // face is checked without focus too: only the ripples may go, not the whole connected
        // view.
        app::SessionState::instance().windowFocused() = true;
        QTRY_VERIFY(find("connectedRipples"));
        app::SessionState::instance().windowFocused() = false;
        QTRY_VERIFY(!find("connectedRipples"));
        QVERIFY(find("connectedFace"));
        app::SessionState::instance().windowFocused() = true;
        QTRY_VERIFY(find("connectedRipples"));
        setState(0);
    }

    void theModeCardFollowsTheConnectType_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("card");
        QTest::newRow("smart") << int(app::ConnectType::smart) << "smartModeCard";
        QTest::newRow("strategy") << int(app::ConnectType::strategy) << "rulesModeCard";
        QTest::newRow("location without a stored one") << int(app::ConnectType::location) << "";
        QTest::newRow("none") << int(app::ConnectType::none) << "";
    }
    void theModeCardFollowsTheConnectType() {
        QFETCH(int, type);
        QFETCH(QString, card);
        app::SessionState::instance().connectType() = app::ConnectType(type);
        // The checks below do not retry, and a card that should be absent would pass before the
        // page had reacted. The short wait lets the change arrive first.
        QTest::qWait(50);
        // All three cards are checked in each row, so a leftover card fails too. An empty expected
        // name equals none of them and so demands that no card exists.
        for (const char *name : {"smartModeCard", "rulesModeCard", "locationModeCard"})
            QCOMPARE(bool(find(name)), card == QLatin1String(name));
    }

    void theSignInBannerNeedsASignedOutPendingSignIn() {
        auto &session = app::SessionState::instance();
        // Looked up once and kept: the banner stays in the item tree and only its visibility
        // changes, unlike the faces and ripples, which are tested by whether they can be found.
        QQuickItem *banner = find("signInBlockedBanner");
        QVERIFY(banner);
        session.signState() = app::SignState::signOut();
        session.webSignInPending() = false;
        QTRY_VERIFY(!banner->isVisible());
        session.webSignInPending() = true;
        QTRY_VERIFY(banner->isVisible());
        session.signState() = app::SignState::signIn();
        QTRY_VERIFY(!banner->isVisible());
    }

    // A location whose flag cannot be shown (no address, or one that does not answer) shows the
    // outlined location pin in the flag's place, never an empty gap.
    void aLocationWithoutItsFlagShowsThePin_data() {
        QTest::addColumn<QString>("iconUrl");
        QTest::newRow("no address") << QString();
        // A loopback port where normally nothing listens, so the load fails without leaving the
        // machine.
        QTest::newRow("unreachable") << QStringLiteral("https://127.0.0.1:1/flag.png");
    }
    void aLocationWithoutItsFlagShowsThePin() {
        QFETCH(QString, iconUrl);
        QQmlComponent component(m_window.view->engine());
        component.setData(R"(import QtQuick
import App.Connection
LocationModeCard { width: 343; showArrow: false; location: ({ "country": "Japan", "city": "Tokyo" }) })",
                          QUrl());
        std::unique_ptr<QObject> card(component.create());
        QVERIFY2(card, qPrintable(component.errorString()));
        // Reading the property yields a copy of the map. The changed map has to be written back
        // whole for the card to see the new address.
        QVariantMap location = card->property("location").toMap();
        location.insert(QStringLiteral("iconUrl"), iconUrl);
        card->setProperty("location", location);
        auto *item = qobject_cast<QQuickItem *>(card.get());
        // Puts the card into the window's scene. This sets only the visual parent; the unique_ptr
        // still owns the card and deletes it when the test ends.
        item->setParentItem(m_window.view->contentItem());
        const QString pin = QStringLiteral("assets/svg/off_point_icon_location.svg");
        auto shownAssets = [item] {
            QStringList assets;
            // A std::function, because the lambda calls itself for the children and needs a name
            // to do so. It gathers the "asset" value of each visible item in the card.
            std::function<void(QQuickItem *)> collect = [&](QQuickItem *at) {
                if (at->isVisible() && at->property("asset").isValid())
                    assets.append(at->property("asset").toString());
                for (QQuickItem *child : at->childItems())
                    collect(child);
            };
            collect(item);
            return assets;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shownAssets().contains(pin), 5000);
        // The whole list is compared, so a second pin or another visible asset beside it would
        // fail.
        QCOMPARE(shownAssets(), QStringList{pin});
    }

    // Each ring makes one run and goes: their number stays bounded however long the face shows.
    void rippleRingsStayBounded() {
        QQmlComponent component(m_window.view->engine());
        component.setData(R"(import QtQuick
import App.Connection
Item { width: 300; height: 300; RippleGenerator { objectName: "generator"; interval: 20; ringDuration: 50 } })",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *generator = root->findChild<QObject *>(QStringLiteral("generator"));
        int most = 0;
        // With a ring every 20 ms living 50 ms, about three overlap, and 4 leaves room for one
        // more. The loop lasts at least 400 ms, time for some 20 rings, so rings that were never
        // removed would pass the limit clearly.
        for (int i = 0; i < 40; ++i) {
            QTest::qWait(10);
            most = std::max(most, generator->property("liveRings").toInt());
        }
        // Guards against an empty success: a generator that makes no rings would also stay under
        // the limit.
        QVERIFY(most >= 1);
        QVERIFY2(most <= 4, qPrintable(QString::number(most)));
    }
};

int main(int argc, char **argv) {
    // The environment has to be ready before the application object is built, since Qt reads it
    // there. The test object is declared after the application and so is destroyed before it.
    BackendFixture::prepareEnvironment();
    QGuiApplication application(argc, argv);
    TestHomeViews test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_homeviews.moc"
