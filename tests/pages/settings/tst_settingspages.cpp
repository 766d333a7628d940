/*
 * Drives the settings pages (settings, privacy, terms, about, dark mode, languages) through one
 * real root view window, and checks what the user sees, what is stored and what reaches the
 * outside. Hooks, a fake clock and a fake desktop appearance replace the surroundings; what they
 * record collects in members of the test class. A typical test prepares services and preferences,
 * opens a route, clicks items found by objectName, then compares the shown items, the controller,
 * the preference store and the backend's journal or log. The window lives across all tests, so
 * each one starts from reset state and must leave the navigator back on the main page. The
 * program's entry point prepares the environment before the application object exists and starts
 * the download server that feeds the update check.
 */
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fulldisk.h"
#include "tests/locations/locationstestenv.h"
#include "tests/pages/pagestestenv.h"

#include "app/connection/connectflow.h"
#include "app/core/platformfacilities.h"
#include "app/core/systemintegration.h"
#include "app/frame/appidentity.h"
#include "app/frame/appsettings.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/navigator.h"
#include "app/frame/rootview.h"
#include "app/frame/systemappearance.h"
#include "app/frame/theme.h"
#include "app/localization/applocale.h"
#include "app/localization/install.h"
#include "app/localization/localechoice.h"
#include "app/localization/relativetime.h"
#include "app/localization/translator.h"
#include "app/locations/exitlocations.h"
#include "app/pages/settings/aboutcontroller.h"
#include "app/pages/settings/darkmodecontroller.h"
#include "app/pages/settings/install.h"
#include "app/pages/settings/languagescontroller.h"
#include "app/pages/settings/settingscontrollers.h"
#include "app/signedin/updatecheck.h"

#include "engine/methodchannel.h"

#include "host/plugins/autoupdaterplugin.h"

#include "vendor-sim/backend/downloadserver.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QQuickItem>
#include <QScopeGuard>
#include <QtEndian>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// A statically linked QML plugin is found only if something refers to it; these macros create that
// reference, and without them the pages' QML imports would not resolve.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_ConnectionPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SettingsPlugin)

using namespace app::settingspages;
using namespace std::chrono_literals;

namespace {

// Both paths are compared with == against the journal, so they must be the full request path. A
// load of the locations may show up under either one, which is why the tests add the two counts.
const QString dropOffPath = QStringLiteral("/vantoClient/api/c-end/drop-off-points/get");
const QString freeLinesPath = QStringLiteral("/vantoClient/api/c-end/store/free-lines");

// The desktop's appearance as a test sets it.
class FakeAppearance : public app::SystemAppearance {
public:
    // Read by whoever follows the appearance, both on its own account and after changed().
    [[nodiscard]] bool prefersDark() const override { return m_dark; }
    // The value is stored before the signal goes out, so a slot that calls prefersDark() already
    // gets the new one. The signal is sent even when the value stays the same, as in init(), which
    // sets false before every test.
    void setDark(bool dark) {
        m_dark = dark;
        Q_EMIT changed();
    }

private:
    bool m_dark = false;
};

// The objectNames of the visible rows of a card, top to bottom.
void collectRows(QQuickItem *item, QStringList &names) {
    // An invisible item ends the walk for its whole subtree, so rows inside a hidden part of the
    // card are not reported.
    if (!item->isVisible())
        return;
    // Only the suffix of the objectName decides what counts as a row. Items with other names are
    // still descended into, and so is a row itself, so an inner item of a row must not have a name
    // ending in "Row" or it would be listed too.
    if (item->objectName().endsWith(QLatin1String("Row")))
        names.append(item->objectName());
    // The parent is noted before its children and children are taken in childItems() order, so the
    // list follows the order of the item tree and not measured positions.
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collectRows(child, names);
}

// Takes the controller's side of what shownRows() reads from the screen. A row without a "name"
// gives an empty string instead of being left out, so an index into the result is also an index
// into the rows.
QStringList rowNames(const QVariantList &rows) {
    QStringList names;
    for (const QVariant &row : rows)
        names << row.toMap().value(QStringLiteral("name")).toString();
    return names;
}

// Counts the exact matches in the server's journal. Tests that care about new requests take the
// count before and compare the difference.
int requestCount(const QString &path) {
    int count = 0;
    for (const auto &entry : BackendFixture::instance().server().journal())
        count += entry.path == path;
    return count;
}

// Reads the system proxy flag straight from the platform's registry, past the code under test. No
// value means that the key could not be opened or holds no ProxyEnable, which the tests keep apart
// from a stored 0.
std::optional<quint32> proxyEnable() {
    platform::Registry &registry = *app::platformFacilities().registry;
    platform::RegKey key = 0;
    // Zero is success in the registry's calls. On failure there is no open key, so returning here
    // leaves nothing to close.
    if (registry.regOpenKeyEx(platform::RegistryRoot::CurrentUser, app::internetSettingsPath,
                              platform::RegistryAccess::Read, &key) != 0)
        return std::nullopt;
    std::uint32_t type = 0;
    QByteArray data;
    std::optional<quint32> value;
    // The number is stored as little-endian bytes, so it is decoded in that order whatever the
    // byte order of the machine.
    if (registry.regQueryValueEx(key, "ProxyEnable", &type, &data) == 0)
        value = qFromLittleEndian<quint32>(data.constData());
    // Reached whether or not the value was found, so the opened key is closed on both paths.
    registry.regCloseKey(key);
    return value;
}

// Builds company settings with three possible states of the kill switch: key left out, false, or
// true. An absent key is a case of its own in the tests, so it must not be written as false.
app::CompanyConfigRecord companyWith(std::optional<bool> killSwitch) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["companyEnabled"] = true;
    if (killSwitch)
        json["killSwitch"] = *killSwitch;
    return app::CompanyConfigRecord(json);
}

// Reads the store and not a controller, so it tells what was really saved.
QString preference(const char *key) {
    return app::readStringSetting(QString::fromLatin1(key));
}

// One call of the logEvent hook. The ordered JSON type keeps keys in the order they were inserted,
// so a test can compare dump() with a fixed string.
struct LoggedEvent {
    QString name;
    nlohmann::ordered_json params;
};

} // namespace

// QtTest runs initTestCase() once, then init(), the test and cleanup() for every test and every
// row of its _data function. Members outlive a single test, so whatever a test may change in them
// has to be reset in init().
class TestSettingsPages : public QObject {
    Q_OBJECT

public:
    // The server is borrowed, not owned: it has to outlive this object, which main() ensures by
    // creating it first.
    explicit TestSettingsPages(vendorsim::DownloadServer *downloads) : m_downloads(downloads) {}

private:
    // Where the settings send the update check.
    vendorsim::DownloadServer *m_downloads;

    // Shared by all tests. A page left open by one would still be there for the next, which is
    // what cleanup() guards against.
    pagestest::RootViewWindow m_window;
    // Owned by the theme once initTestCase() has handed it over; this pointer only lets a test
    // switch the desktop between light and dark.
    FakeAppearance *m_appearance = nullptr;
    // Time for the hidden taps on the pages. It stands still until a test advances it, so real
    // delays such as the waits for transitions do not count as pauses between taps.
    fakes::FakeClock m_clock{fakes::FakeClock::TimePoint(1700000000000ms)};
    // Filled by the logEvent hook, in call order.
    QList<LoggedEvent> m_events;
    // Raised by the counting hook of countUpdateChecks(); it stays at 0 while a test has the real
    // updater in place.
    int m_updateChecks = 0;
    // The argument of each counted check, false for one the user asked for.
    QList<bool> m_updateInBackground;

    // Shown items only.
    QList<QQuickItem *> findAll(const char *objectName) const {
        return m_window.findAll(objectName, true);
    }
    QQuickItem *find(const char *objectName) const { return m_window.find(objectName, true); }
    QQuickItem *page(const char *objectName) const {
        // Two pages with the same objectName can exist while one slides out and another slides in.
        // The one that has arrived has its left edge at scene x 0, so a null result also means
        // "not there yet" and suits a QTRY_ check.
        for (QQuickItem *item : findAll(objectName)) {
            // The page that has slid in, not one leaving.
            if (qFuzzyIsNull(item->mapToScene(QPointF(0, 0)).x()))
                return item;
        }
        return nullptr;
    }
    // A card that is not shown gives an empty list, the same as a card without visible rows.
    QStringList shownRows(const char *card) const {
        QStringList names;
        if (QQuickItem *item = find(card))
            collectRows(item, names);
        return names;
    }
    QImage grab(const QString &name) { return m_window.grab(name); }
    // QVERIFY returns from this helper only: the failure is recorded, but the calling test goes on
    // with its next statement. The same holds for the other helpers that verify.
    void clickAt(QQuickItem *item) {
        QVERIFY(item);
        m_window.clickAt(item);
    }
    void doubleClickAt(QQuickItem *item) {
        QVERIFY(item);
        // The event is sent to the window, so the item's centre is first turned from item to scene
        // coordinates.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseDClick(m_window.view.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    // Scrolls the page's list until the item is inside the window.
    void scrollIntoView(QQuickItem *item) {
        QVERIFY(item);
        QQuickItem *flickable = item->parentItem();
        // Looks for the nearest ancestor that can scroll. Asking by class name also matches
        // derived types such as a ListView and needs no private Qt header.
        while (flickable && !flickable->inherits("QQuickFlickable"))
            flickable = flickable->parentItem();
        QVERIFY(flickable);
        // The position is taken relative to the viewport and not to its content, so the current
        // scroll offset is already included.
        const qreal bottom = item->mapToItem(flickable, QPointF(0, item->height())).y();
        // Scrolls down only, and only when needed. With a viewport 600 high, contentY 0 and an
        // item ending at 650, contentY becomes 0 + 650 - 600 + 8 = 58, which leaves the item 8
        // pixels above the lower edge.
        if (bottom > flickable->height())
            flickable->setProperty("contentY", flickable->property("contentY").toReal() + bottom -
                                                   flickable->height() + 8);
        QTest::qWait(50);
    }
    // A click on a switch's own control.
    void clickSwitch(const char *objectName) {
        QQuickItem *box = find(objectName);
        // The control is taken to be the first child of the named item, so the order of children
        // in the QML matters here.
        QVERIFY(box && !box->childItems().isEmpty());
        clickAt(box->childItems().first());
    }

    // Opens the route through the navigator and returns once the named page rests at its final
    // place. Preferences and account state that the page should show from the start have to be set
    // before this call.
    void openPage(const char *route, const char *pageName) {
        app::Navigator::instance().open(QString::fromLatin1(route));
        QTRY_VERIFY(page(pageName));
        // Taps land once the page has slid in.
        QTest::qWait(350);
    }
    // Fetches the controller behind an open page from the registry, so that a test can compare its
    // state with the screen. Call it after openPage().
    template <typename T> T *controller() { return app::ControllerRegistry::instance().find<T>(); }
    QStringList toastTexts() const { return m_toasts; }
    // Every non-empty toast since init(), in order and with repeats, so that a test can check both
    // that a text came and that nothing else did.
    QStringList m_toasts;
    // The newest dialog's properties, or none.
    QVariantMap newestDialog() {
        const auto &entries = app::DialogService::instance().model().entries();
        if (entries.empty())
            return {};
        // Works on a copy, so adding "kind" does not alter the dialog. The insert would replace a
        // property of the same name.
        QVariantMap properties = entries.back().options.properties;
        properties.insert(QStringLiteral("kind"), entries.back().options.kind);
        return properties;
    }

    // The about page's update check only counts, unless a test hands it to the real updater.
    void countUpdateChecks() {
        // The outer lambda is an ordinary function: it counts at the moment of the call, whether
        // or not the task is awaited. The inner coroutine captures nothing and only supplies a
        // task that is already finished.
        settingsPagesHooks().checkForUpdates = [this](bool inBackground) -> QCoro::Task<> {
            ++m_updateChecks;
            m_updateInBackground.append(inBackground);
            return []() -> QCoro::Task<> { co_return; }();
        };
    }

    // Changes the translator alone. The stored "language" preference stays as it is, so the
    // language page would still mark its old row.
    void setLocale(const char *language, const char *country) {
        app::appTranslator().setCurrentLocale(
            app::AppLocale(QString::fromLatin1(language), QString::fromLatin1(country)));
    }

private Q_SLOTS:
    void initTestCase() {
        // The services come first because everything after them builds on them.
        locationstest::setUpServices();
        app::localization::install();
        app::settingspages::install();
        // Set after install(), so that these hooks are the ones in force whatever install() put
        // there.
        SettingsPagesHooks &hooks = settingsPagesHooks();
        hooks.logEvent = [this](const QString &name, const nlohmann::ordered_json &params) {
            m_events.append({name, params});
        };
        countUpdateChecks();
        // From here on the taps on the about page are timed by m_clock and not by real time.
        setTapClock(m_clock.source());
        auto appearance = std::make_unique<FakeAppearance>();
        // The pointer has to be taken before the move, which leaves the unique_ptr empty.
        m_appearance = appearance.get();
        app::Theme::instance().setAppearance(std::move(appearance));
        // The signal carries no text, so the handler asks the service for it. An empty message is
        // not recorded, which keeps m_toasts to texts a user could read.
        QObject::connect(&app::DialogService::instance(), &app::DialogService::toastChanged, this,
                         [this] {
                             const QString text = app::DialogService::instance().toastMessage();
                             if (!text.isEmpty())
                                 m_toasts.append(text);
                         });
        // Comes last so that the view is built with the hooks, the clock and the appearance
        // already in place. The call returns an error text, and an empty one means success.
        const QString failure = m_window.openRootView();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase() { m_window.closeRootView(); }

    void init() {
        // Goes first, so that the settings made below are not undone by it.
        locationstest::resetServices();
        // A location list kept from an earlier test would make hasCache() true from the start and
        // spare the request that a test wants to count.
        app::locations::ExitLocationLoader::instance().dropCache();
        app::UserStore::instance().companyConfig() = std::nullopt;
        // The empty string stands for "nothing stored" and selects the system's look, which the
        // next line makes light.
        app::ThemeController::instance().current() = app::themeChoiceFor(QString());
        m_appearance->setDark(false);
        // Fixes the language, since many tests compare English texts such as "Please stop
        // connecting".
        setLocale("en", "US");
        // The records are emptied after the resets above, so that nothing those steps cause is
        // counted for the coming test.
        m_events.clear();
        m_toasts.clear();
        m_updateChecks = 0;
        m_updateInBackground.clear();
    }

    void cleanup() {
        pagestest::RootViewWindow::backToMainPage();
        // Depth 1 is the main page alone. The navigator is checked first and the items afterwards,
        // because a popped page stays in the item tree while it slides out.
        QTRY_COMPARE(app::Navigator::instance().depth(), 1);
        // The popped pages leave with their transition.
        QTRY_VERIFY(!find("settingsPage") && !find("aboutPage") && !find("darkModePage") &&
                    !find("languagesPage") && !find("privacyPage") && !find("termsPage"));
    }

    // ---- The settings page ----

    void settingsRowsFollowAccountAndPreferences_data() {
        // Each row combines account state, company settings and tunnel mode with the exact rows
        // expected in two cards. An empty vpnMode means that the preference is not written at all.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("killSwitch"); // -1 no company settings, 0 flag absent, 1 off, 2 on
        QTest::addColumn<QString>("vpnMode");
        QTest::addColumn<QStringList>("general");
        QTest::addColumn<QStringList>("vpn");
        const QStringList signedOutGeneral{"languagesRow", "darkModeRow", "signInRow"};
        const QStringList signedInGeneral{"languagesRow", "darkModeRow"};
        // The order matters, since the lists are compared element by element with the rows on
        // screen.
        const QStringList allVpn{"safeDnsRow",      "killSwitchRow", "quicRow",
                                 "tcpUdpRow",       "ipv6Row",       "routeSettingsRow",
                                 "portSettingsRow", "dnsSettingsRow"};
        QStringList withoutKillSwitch = allVpn;
        withoutKillSwitch.removeAll("killSwitchRow");
        // Starts from the list that already lacks the kill switch, so this one lacks two rows.
        QStringList rootUtun = withoutKillSwitch;
        rootUtun.removeAll("routeSettingsRow");
        QTest::newRow("signed out, no company")
            << false << -1 << "" << signedOutGeneral << withoutKillSwitch;
        QTest::newRow("consumer without the flag")
            << true << 0 << "" << signedInGeneral << withoutKillSwitch;
        QTest::newRow("business, kill switch not allowed")
            << true << 1 << "" << signedInGeneral << withoutKillSwitch;
        QTest::newRow("business, kill switch allowed")
            << true << 2 << "tunMode" << signedInGeneral << allVpn;
        QTest::newRow("root tunnel mode")
            << true << -1 << "rootUtun" << signedInGeneral << rootUtun;
        // The comparison with "rootUtun" respects case: this spelling does not count as that mode,
        // so the route settings row stays.
        QTest::newRow("other case of root tunnel mode")
            << true << -1 << "RootUtun" << signedInGeneral << withoutKillSwitch;
    }
    void settingsRowsFollowAccountAndPreferences() {
        QFETCH(bool, signedIn);
        QFETCH(int, killSwitch);
        QFETCH(QString, vpnMode);
        QFETCH(QStringList, general);
        QFETCH(QStringList, vpn);
        if (signedIn)
            locationstest::signIn();
        // Translates the column: -1 leaves the company settings unset, 0 builds them without the
        // flag, 1 gives false and 2 gives true. Of these only 2 brings the kill-switch row.
        if (killSwitch >= 0)
            app::UserStore::instance().companyConfig() =
                companyWith(killSwitch == 0 ? std::nullopt : std::optional<bool>(killSwitch == 2));
        // Waits for the save to end, so that the page reads the mode when it is built.
        if (!vpnMode.isEmpty())
            QCoro::waitFor(app::savePreference(QStringLiteral("vpnMode"), vpnMode));
        openPage("/settings", "settingsPage");
        QCOMPARE(shownRows("generalGroup"), general);
        QCOMPARE(shownRows("vpnGroup"), vpn);
        QCOMPARE(shownRows("networkGroup"),
                 QStringList({"networkRow", "configurationDetectionRow"}));
        // The screen was compared above; this compares the controller's list with the same
        // expectation, so a mismatch shows on which side it lies.
        QCOMPARE(rowNames(controller<SettingsController>()->vpnRows()), vpn);
        // These conditions pick one row of the table for each picture: the first one here and
        // "kill switch allowed" below.
        if (!signedIn && killSwitch < 0)
            grab(QStringLiteral("settings-signed-out"));
        if (killSwitch == 2)
            grab(QStringLiteral("settings-business"));
    }

    // The rows follow the sign state, the company settings and the theme while the page is open.
    void settingsRowsRebuildWhileOpen() {
        locationstest::signIn();
        openPage("/settings", "settingsPage");
        QVERIFY(!shownRows("generalGroup").contains("signInRow"));
        // Only the state changes, with no navigation in between, so the row can appear only if the
        // open page listens to it.
        app::SessionState::instance().signState() = app::SignState::signOut();
        QTRY_VERIFY(shownRows("generalGroup").contains("signInRow"));
        // Being offline counts as not signed in for this card, so the sign-in row is expected here
        // too.
        app::SessionState::instance().signState() = app::SignState::offLine();
        QTRY_VERIFY(shownRows("generalGroup").contains("signInRow"));

        app::UserStore::instance().companyConfig() = companyWith(true);
        QTRY_VERIFY(shownRows("vpnGroup").contains("killSwitchRow"));

        QQuickItem *darkRow = find("darkModeRow");
        QVERIFY(darkRow);
        // Reads the second general row, which is the dark-mode row after the languages row. If the
        // row were absent, value(1) would give an empty value and the comparison would fail
        // instead of crashing.
        const auto trailing = [&] {
            const QVariantList rows = controller<SettingsController>()->generalRows();
            return rows.value(1).toMap().value(QStringLiteral("trailing")).toString();
        };
        // The controller gives translation keys and not texts, so these comparisons do not depend
        // on the language.
        QCOMPARE(trailing(), QStringLiteral("darkModeAutomatic"));
        app::ThemeController::instance().current() = app::themeChoiceFor(QStringLiteral("dark"));
        // Compared without waiting: the controller has to be up to date as soon as the theme
        // choice is set.
        QCOMPARE(trailing(), QStringLiteral("darkModeEnable"));
        app::ThemeController::instance().current() = app::themeChoiceFor(QStringLiteral("light"));
        QCOMPARE(trailing(), QStringLiteral("darkModeDisable"));
        // What the row shows is the translated label.
        QTRY_VERIFY(grab(QStringLiteral("settings-light")).width() > 0);
        app::ThemeController::instance().current() = app::themeChoiceFor(QStringLiteral("dark"));
        QTRY_VERIFY(app::Theme::instance().isDarkMode());
        grab(QStringLiteral("settings-dark"));
    }

    // The German title of weak-network optimisation is wider than its row: it takes a second
    // line, and its arrow stays in line with the arrows of the other rows, inside the card.
    void aLongTitleLeavesTheArrowInLine() {
        setLocale("de", "DE");
        openPage("/settings", "settingsPage");
        QQuickItem *quic = find("quicRow");
        QVERIFY(quic);
        QQuickItem *title = viewtest::findItem(quic, QStringLiteral("rowTitle"));
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(),
                 QStringLiteral("Optimierung für schwache Netzwerke"));
        // Gives the scene x of the arrow's right edge, so that rows can be compared whatever they
        // are nested in. A row without an arrow gives -1, which the wait below takes as "not laid
        // out yet".
        const auto arrowRight = [](QQuickItem *row) {
            QQuickItem *arrow = viewtest::findItem(row, QStringLiteral("rowArrow"), true);
            return arrow ? arrow->mapToScene(QPointF(arrow->width(), 0)).x() : -1.0;
        };
        QTRY_VERIFY(arrowRight(quic) > 0);
        QQuickItem *card = find("vpnGroup");
        const qreal cardRight = card->mapToScene(QPointF(card->width(), 0)).x();
        // The other rows are the measure: if the long title pushed its arrow aside, the two edges
        // would differ.
        for (const char *other : {"safeDnsRow", "tcpUdpRow", "ipv6Row", "dnsSettingsRow"})
            QCOMPARE(arrowRight(quic), arrowRight(find(other)));
        QVERIFY(arrowRight(quic) < cardRight);
        // The title must be shown in full, so a text cut off with an ellipsis does not pass even
        // when the arrow is in line.
        QTRY_VERIFY(!title->property("truncated").toBool());
        grab(QStringLiteral("settings-german-long-title"));
    }

    void settingsRowsOpenTheirPages() {
        openPage("/settings", "settingsPage");
        // Opening the page also writes a log line, which can arrive after the page is shown, so it
        // is waited for.
        QTRY_VERIFY(BackendFixture::instance().logEntries().contains("open setting page"));
        clickAt(find("darkModeRow"));
        QTRY_COMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/darkMode"));
        app::Navigator::instance().goBack();
        QTRY_COMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/settings"));
        // The route name changes at once while the page is still moving. Without the pause the
        // next click could miss its row.
        QTest::qWait(400);
        // A row whose page is not built here still names its route.
        clickAt(find("quicRow"));
        QTRY_VERIFY(
            BackendFixture::instance().logEntries().contains("openRoute: no page for /quic") ||
            app::Navigator::instance().currentRouteName() == QStringLiteral("/quic"));
    }

    // The network check is refused while connected; otherwise its route opens.
    void configurationDetectionIsRefusedWhileConnected() {
        openPage("/settings", "settingsPage");
        // Set after the page is open, so the refusal depends on the state at the time of the
        // click.
        app::SessionState::instance().connectionState() =
            app::ConnectionState(app::ConnectionState::connected);
        // The row can lie below the visible part of the list, and a click at a point outside the
        // window would not reach it.
        scrollIntoView(find("configurationDetectionRow"));
        clickAt(find("configurationDetectionRow"));
        QTRY_VERIFY(m_toasts.contains(QStringLiteral("Please stop connecting")));
        // A toast alone is not enough: the route must also be unchanged, so the check page was not
        // opened.
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/settings"));
    }

    // Back from the language page the list is loaded once: from the stand-in after a change of
    // language, since the change dropped the kept list.
    void returningFromLanguagesLoadsTheLocations() {
        // Fills the cache first. Without a kept list there would be nothing for the change of
        // language to drop, and the count below would have no base.
        QCoro::waitFor(app::locations::loadExitLocations());
        const int before = requestCount(freeLinesPath) + requestCount(dropOffPath);
        QVERIFY(before >= 1);
        openPage("/settings", "settingsPage");
        clickAt(find("languagesRow"));
        QTRY_VERIFY(page("languagesPage"));
        // The page may still be sliding in: tap again until it takes the choice.
        const auto taken = [] { return preference("language") == QStringLiteral("de_DE"); };
        QTRY_VERIFY(find("languageRow_de_DE"));
        // Up to 25 taps with 400 ms each give the page about ten seconds. The loop ends as soon as
        // the choice is stored, so normally one tap is enough.
        for (int tap = 0; tap < 25 && !taken(); ++tap) {
            clickAt(find("languageRow_de_DE"));
            if (QTest::qWaitFor(taken, 400))
                break;
        }
        QCOMPARE(preference("language"), QStringLiteral("de_DE"));
        // The kept list goes; a load the new language starts may fill it again at once.
        QTRY_VERIFY(!app::locations::ExitLocationLoader::instance().hasCache() ||
                    requestCount(freeLinesPath) + requestCount(dropOffPath) > before);
        app::Navigator::instance().goBack();
        QTRY_VERIFY(app::locations::ExitLocationLoader::instance().hasCache());
        // Exactly one more request is allowed, whichever moment caused it: the change of language
        // or the return to the settings page. With 1 request before, the sum has to be 2; a load
        // at both moments would make it 3.
        QCOMPARE(requestCount(freeLinesPath) + requestCount(dropOffPath), before + 1);
        // The settings page in German.
        QTRY_VERIFY(page("settingsPage"));
        QTRY_COMPARE(find("generalGroupHeading")->property("text").toString(),
                     app::translateKey(QStringLiteral("settingsGroupGeneral")));
        // The heading was compared with the translator's own answer, which would also match if the
        // translator fell back to English. This line rules that out.
        QVERIFY(app::translateKey(QStringLiteral("settingsGroupGeneral")) !=
                QStringLiteral("General"));
        grab(QStringLiteral("settings-german"));
        // The free function and the translator object have to give the same text for a key.
        QCOMPARE(app::translateKey(QStringLiteral("settings")),
                 app::appTranslator().translateKey(QStringLiteral("settings")));
        QVERIFY(app::translateKey(QStringLiteral("languages")) != QStringLiteral("Languages"));
    }

    // ---- Privacy and terms ----

    void privacyKillSwitchRowFollowsTheKillSwitchPage() {
        // A stand-in kill-switch page: any page that can be left again.
        app::Navigator::instance().addRoute(app::RouteEntry{
            QStringLiteral("/killSwitch"),
            [] {
                // The controller has to be registered before the next callable looks it up. The
                // page reuses TermsController and the terms QML, since the test only needs
                // something to open and leave.
                app::ControllerRegistry::instance().registerLazily<TermsController>(
                    [] { return std::make_unique<TermsController>(); });
            },
            [] {
                // These become the page's initial properties; the QML reaches its controller
                // through the one called "controller".
                QVariantMap properties;
                properties.insert(QStringLiteral("controller"),
                                  QVariant::fromValue<QObject *>(
                                      app::ControllerRegistry::instance().find<TermsController>()));
                return properties;
            },
            QUrl(QStringLiteral("qrc:/qt/qml/App/Pages/Settings/qml/TermsPage.qml"))});
        openPage("/privacy", "privacyPage");
        // No company settings are present yet, so only the network row shows. Setting them below
        // has to add the second row while the page stays open.
        QCOMPARE(shownRows("privacyCard"), QStringList{"privacyNetworkRow"});
        app::UserStore::instance().companyConfig() = companyWith(true);
        QTRY_COMPARE(shownRows("privacyCard"),
                     QStringList({"privacyNetworkRow", "privacyKillSwitchRow"}));
        // Kept across the visit to the other page, because the privacy page stays on the
        // navigator's stack underneath it.
        auto *privacy = controller<PrivacyController>();
        QVERIFY(!privacy->killSwitchOn());
        clickAt(find("privacyKillSwitchRow"));
        QTRY_COMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/killSwitch"));
        // Saved while the other page is on top. The privacy controller has to pick the value up on
        // the way back, which is what the wait after goBack() checks.
        QCoro::waitFor(app::savePreference(QStringLiteral("isKillSwitchChecked"), true));
        app::Navigator::instance().goBack();
        QTRY_VERIFY(privacy->killSwitchOn());
        QTRY_VERIFY(page("privacyPage"));
        grab(QStringLiteral("privacy"));
        QVERIFY(BackendFixture::instance().logEntries().contains("open privacy page"));
    }

    void termsRowsOpenTheWebPages() {
        openPage("/termsService", "termsPage");
        QCOMPARE(shownRows("termsCard"), QStringList({"termsServiceRow", "privacyPolicyRow"}));
        grab(QStringLiteral("terms"));
        // Nothing serves the browser here: each failure is only logged.
        clickAt(find("termsServiceRow"));
        clickAt(find("privacyPolicyRow"));
        // Matches only the beginning of a line, because the rest is the error text of the platform
        // and can differ.
        const auto logged = [](const char *prefix) {
            const QStringList lines = BackendFixture::instance().logEntries();
            return std::any_of(lines.begin(), lines.end(), [prefix](const QString &line) {
                return line.startsWith(QLatin1String(prefix));
            });
        };
        QTRY_VERIFY(logged("openTermsService error: "));
        QTRY_VERIFY(logged("openPrivacyPolicy error: "));
        // Neither row may navigate inside the application, even though opening the browser failed.
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/termsService"));
        QVERIFY(BackendFixture::instance().logEntries().contains("open terms service"));
    }

    // ---- The about page ----

    // Each row: the gaps in ms before taps 2..n, and the taps (1-based) that reach the target.
    void tapCounterBoundaries_data() {
        QTest::addColumn<QList<int>>("gaps");
        QTest::addColumn<QList<int>>("reached");
        // A list of n gaps stands for n + 1 taps, so 29 gaps are 30 taps and 30 gaps are 31.
        const auto quick = [](int count, int gap) { return QList<int>(count, gap); };
        QTest::newRow("30 quick taps do nothing") << quick(29, 100) << QList<int>{};
        // The counter is created with 30, and the tap after those 30 is the one that reports.
        QTest::newRow("the 31st quick tap") << quick(30, 100) << QList<int>{31};
        QTest::newRow("499 ms still counts") << quick(30, 499) << QList<int>{31};
        // 31 taps in all, but the pause lies before the 17th, which counts as the first of a new
        // run. That run ends at the 31st tap with a length of 15, so nothing is reported.
        QTest::newRow("500 ms starts again")
            << (quick(15, 100) << 500 << quick(14, 100)) << QList<int>{};
        QList<int> restarted = quick(15, 100);
        // The same pause before tap 17, this time followed by 30 quick taps. The new run begins at
        // 17, so its 31st tap is 17 + 30 = 47.
        restarted << 500 << quick(30, 100);
        QTest::newRow("a pause, then a full run") << restarted << QList<int>{47};
        // The tap that reaches the target is also the first of the next run: the second report
        // comes at 31 + 30 = 61 and not at 62. The 62nd tap is there to show that it stays silent.
        QTest::newRow("the count starts again after the target")
            << quick(61, 1) << QList<int>{31, 61};
    }
    void tapCounterBoundaries() {
        QFETCH(QList<int>, gaps);
        QFETCH(QList<int>, reached);
        // A clock of its own, so that the boundaries do not depend on m_clock or on earlier taps.
        fakes::FakeClock clock(fakes::FakeClock::TimePoint(5000ms));
        TapCounter counter(30, clock.source());
        QList<int> hits;
        // The first tap has no gap before it and is handled apart from the loop.
        if (counter.tap())
            hits << 1;
        for (int i = 0; i < gaps.size(); ++i) {
            // Time moves before the tap, so gaps[i] is the pause right before tap number i + 2,
            // which is also the number noted.
            clock.advance(std::chrono::milliseconds(gaps[i]));
            if (counter.tap())
                hits << i + 2;
        }
        QCOMPARE(hits, reached);
    }

    // Quick taps on the name offer the operation log after the 31st; the logo counts on its
    // own and shows the build number.
    void hiddenTapsOnTheAboutPage() {
        openPage("/about", "aboutPage");
        QQuickItem *name = find("aboutName");
        QQuickItem *logo = find("aboutLogo");
        for (int i = 0; i < 30; ++i) {
            m_clock.advance(100ms);
            clickAt(name);
            // A tap on the logo between them neither counts for the name nor resets it.
            if (i == 10) {
                // The name's next tap now comes 200 ms after its last one, still under the 500 ms
                // limit, so its run goes on.
                m_clock.advance(100ms);
                clickAt(logo);
            }
        }
        // After 30 taps nothing may have opened; the dialog belongs to the 31st.
        QCOMPARE(app::DialogService::instance().dialogCount(), 0);
        // The longest pause that still continues a run, taken at the very last step.
        m_clock.advance(499ms);
        clickAt(name);
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 1);
        // Compared as a fixed Chinese text although init() has set English.
        QCOMPARE(newestDialog().value("content").toString(), QStringLiteral("是否显示日志？"));
        // Clears the dialog, so that the count for the logo starts from 0 and the window takes
        // clicks again.
        app::DialogService::instance().reset();

        const int build = QCoro::waitFor(app::getBuildNumber());
        // The single tap on the logo from the first loop does not help here: the clock has moved
        // on by 1900 + 499 + 200 = 2599 ms by the first of these taps, so a new run begins and all
        // 31 are needed.
        for (int i = 0; i < 31; ++i) {
            m_clock.advance(200ms);
            clickAt(logo);
        }
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 1);
        QCOMPARE(newestDialog().value("content").toString(),
                 QStringLiteral("version is ") + QString::number(build));
        app::DialogService::instance().reset();
        // Longer than the 500 ms limit, so a tap after this test cannot continue one of its runs.
        m_clock.advance(1s);
    }

    void aboutShowsVersionSupportAndUpdate() {
        openPage("/about", "aboutPage");
        // Version and build are asked for through the application's own functions, so the test
        // needs no change when they do.
        const QString version = QCoro::waitFor(app::appVersion());
        const int build = QCoro::waitFor(app::getBuildNumber());
        QTRY_COMPARE(find("aboutVersion")->property("text").toString(),
                     QStringLiteral("version: ") + version);
        QTRY_VERIFY(BackendFixture::instance().logEntries().contains("open about page"));
        // Taken from the current date, so the notice is expected to follow the calendar.
        const QString year = QString::number(QDate::currentDate().year());
        QVERIFY(find("aboutNotice")->property("text").toString().contains(year));
        grab(QStringLiteral("about"));
        // A double click switches to the long form, where the build follows a plus sign: version
        // 1.2.3 with build 45 would read "version: 1.2.3+45".
        doubleClickAt(find("aboutVersion"));
        QTRY_COMPARE(find("aboutVersion")->property("text").toString(),
                     QStringLiteral("version: ") + version + u'+' + QString::number(build));

        // No mail program here: the address stays on the clipboard and the toast says so.
        QGuiApplication::clipboard()->clear();
        clickAt(find("contactRow"));
        QTRY_VERIFY(m_toasts.contains(QStringLiteral("Email address copied")));
        QCOMPARE(QGuiApplication::clipboard()->text(), app::AppSettings::instance().supportEmail());
        // Without this, the comparison above would also pass with two empty texts.
        QVERIFY(!app::AppSettings::instance().supportEmail().isEmpty());

        clickAt(find("checkUpdateRow"));
        QTRY_COMPARE(m_updateChecks, 1);
        // False marks a check the user asked for, as opposed to one that runs by itself in the
        // background.
        QCOMPARE(m_updateInBackground, QList<bool>{false});

        app::Navigator::instance().goBack();
        QTRY_VERIFY(BackendFixture::instance().logEntries().contains("close about page"));
        // A new visit shows the short form again.
        openPage("/about", "aboutPage");
        QTRY_COMPARE(find("aboutVersion")->property("text").toString(),
                     QStringLiteral("version: ") + version);
    }

    // A check from the about page through the real updater: its answer shows in the client's own
    // notice, in the page's look and language, the feed's address masked, and the updater never
    // opens a message box of its own. Asked while a background check still waits for the feed, it
    // shows that check's answer.
    void updateCheckAnswersInTheClientsNotice_data() {
        // An empty feed means that the file is taken off the server, so the request fails. The
        // content column holds only the beginning of the expected notice.
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("duringBackgroundCheck");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("shot");
        const QString failed =
            QStringLiteral("Network failed, please check the network connection and try again");
        const QString latest = QStringLiteral("You are using the latest version");
        QTest::newRow("feed missing, light")
            << QByteArray() << false << false << failed << QStringLiteral("about-update-failed");
        QTest::newRow("feed missing, dark") << QByteArray() << true << false << failed
                                            << QStringLiteral("about-update-failed-dark");
        QTest::newRow("no newer release")
            << vendorsim::DownloadServer::feedWithoutReleases() << true << false << latest
            << QStringLiteral("about-update-latest-dark");
        QTest::newRow("asked during a background check")
            << vendorsim::DownloadServer::feedWithoutReleases() << false << true << latest
            << QStringLiteral("about-update-during-background-check");
    }
    void updateCheckAnswersInTheClientsNotice() {
        QFETCH(QByteArray, feed);
        QFETCH(bool, dark);
        QFETCH(bool, duringBackgroundCheck);
        QFETCH(QString, content);
        QFETCH(QString, shot);

        // The server keeps its files between rows, so each row has to set or remove the feed
        // itself.
        if (feed.isEmpty())
            m_downloads->removeFile(QString::fromLatin1(vendorsim::DownloadServer::feedPath));
        else
            m_downloads->setFeed(feed);
        // Replaces the counting hook with the real check for this test only; the guard below puts
        // the counter back.
        settingsPagesHooks().checkForUpdates = &app::signedin::checkForUpdates;
        // Created with new because the guard deletes it at a chosen moment. While it exists, it
        // answers the calls that the client's check makes to the updater's side.
        auto *updater = new host::AutoUpdaterPlugin(
            m_window.engine->registrarForPlugin(QStringLiteral("AutoUpdaterPlugin")),
            host::createDialogPrompter());
        // A message box of the updater runs its own loop; it is noted and closed so that the
        // test goes on.
        QStringList messageBoxes;
        QTimer boxWatch;
        boxWatch.setInterval(20);
        // Runs inside the box's own event loop, since timers go on firing there. Closing the box
        // ends that loop, and the noted text fails the comparison at the end.
        connect(&boxWatch, &QTimer::timeout, this, [&messageBoxes] {
            const auto widgets = QApplication::topLevelWidgets();
            for (QWidget *widget : widgets) {
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
                    messageBoxes << box->text();
                    box->done(QMessageBox::Ok);
                }
            }
        });
        boxWatch.start();
        // Runs on every way out, a failed QVERIFY included. Otherwise the next test would meet the
        // real check or a second updater.
        const auto restore = qScopeGuard([this, updater] {
            delete updater;
            countUpdateChecks();
        });
        // Set explicitly for both looks, so the result does not hang on the fake desktop's
        // appearance.
        app::ThemeController::instance().current() =
            app::themeChoiceFor(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        // The number of failure lines is compared with 1 further down, so lines from opening
        // earlier pages or rows must be gone.
        BackendFixture::instance().clearLog();

        openPage("/about", "aboutPage");
        // Created before the click, so the signal cannot slip through before anyone listens.
        QSignalSpy finished(updater, &host::AutoUpdaterPlugin::checkFinished);
        const QString feedPath = QString::fromLatin1(vendorsim::DownloadServer::feedPath);
        // The server's count runs on across the rows, so only the difference is meaningful.
        const int feedRequests = m_downloads->requestCount(feedPath);
        if (duringBackgroundCheck) {
            // Holds back one answer for a second, which keeps the background check open long
            // enough for the click to fall into it.
            vendorsim::Fault held;
            held.delay = std::chrono::milliseconds(1000);
            held.times = 1;
            m_downloads->setFault(feedPath, held);
            app::signedin::checkForUpdates(true);
            // Waits until the request has reached the server. Clicking earlier could make the
            // user's check the first one, and the row would no longer test what it is named for.
            QTRY_COMPARE(m_downloads->requestCount(feedPath), feedRequests + 1);
        }
        // Set for all rows; where no delay was configured it has nothing to clear.
        const auto clearFaults = qScopeGuard([this] { m_downloads->clearFaults(); });
        clickAt(find("checkUpdateRow"));
        QVERIFY(finished.wait(15000));
        // One check answered both.
        QCOMPARE(m_downloads->requestCount(feedPath), feedRequests + 1);
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 1);
        const QVariantMap notice = newestDialog();
        QCOMPARE(notice.value("kind").toString(), QStringLiteral("notice"));
        QCOMPARE(notice.value("title").toString(), QStringLiteral("Check for updates"));
        const QString shown = notice.value("content").toString();
        // Only the beginning is compared, because a failure notice goes on with details such as
        // the feed's address.
        QVERIFY2(shown.startsWith(content), qPrintable(shown));
        QVERIFY2(!shown.contains(QLatin1String("feed-secret-7")), qPrintable(shown));
        if (feed.isEmpty()) {
            // The address may appear, but the token's value must have become three asterisks.
            // Checking for the masked form also shows that the address is there and was not just
            // left out.
            QVERIFY2(shown.contains(QLatin1String("appcast.xml?access_token=***")),
                     qPrintable(shown));
            const QStringList log = BackendFixture::instance().logEntries();
            // One failed check writes one line; a second would mean that the failure was reported
            // twice.
            QVERIFY2(log.filter(QStringLiteral("checkForUpdates failed: ")).size() == 1,
                     qPrintable(log.join(u'\n')));
            QVERIFY(log.filter(QStringLiteral("feed-secret-7")).isEmpty());
        }
        QCOMPARE(app::Theme::instance().isDarkMode(), dark);
        grab(shot);
        QCOMPARE(messageBoxes, QStringList());
        // Closes the notice through its own button, which also leaves no dialog over the window
        // for the next test.
        clickAt(find("noticeButton"));
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 0);
    }

    void proxyModeSwitch() {
        // The registry and the stored preference are both set before the page opens, so the switch
        // starts in the on position with a matching system proxy.
        app::enableSystemProxy(QStringLiteral("127.0.0.1:1"));
        QCoro::waitFor(app::savePreference(QStringLiteral("isUseProxy"), true));
        openPage("/about", "aboutPage");
        auto *about = controller<AboutController>();
        QVERIFY(about->proxyMode());

        // Connected: refused, the registry untouched.
        app::SessionState::instance().connectionState() =
            app::ConnectionState(app::ConnectionState::connected);
        clickSwitch("proxyModeSwitch");
        QTRY_VERIFY(m_toasts.contains(QStringLiteral("Please stop connecting")));
        QVERIFY(about->proxyMode());
        // A refused click must leave the flag at 1; comparing with an optional also fails if the
        // value had been removed.
        QCOMPARE(proxyEnable(), std::optional<quint32>(1));

        // Disconnecting is accepted: off clears the system proxy and is stored.
        app::SessionState::instance().connectionState() =
            app::ConnectionState(app::ConnectionState::disconnecting);
        clickSwitch("proxyModeSwitch");
        QTRY_VERIFY(!about->proxyMode());
        QCOMPARE(proxyEnable(), std::optional<quint32>(0));
        // The second argument is what a missing key would give. With true as that default, only a
        // stored false passes.
        QTRY_VERIFY(!app::readBoolPreference(QStringLiteral("isUseProxy"), true));

        // On stores true and writes nothing to the registry.
        app::enableSystemProxy(QString());
        clickSwitch("proxyModeSwitch");
        QTRY_VERIFY(about->proxyMode());
        QTRY_VERIFY(app::readBoolPreference(QStringLiteral("isUseProxy")));
        QCOMPARE(proxyEnable(), std::optional<quint32>(0));
    }

    // ---- The dark-mode page ----

    void darkModeFirstRunFollowsTheSystem() {
        openPage("/darkMode", "darkModePage");
        // This local name hides the page() helper of the class for the rest of the function; the
        // later tests with the same variable are alike in this.
        auto *page = controller<DarkModeController>();
        QVERIFY(page->automatic());
        // The card with the manual choices is only shown once automatic is off.
        QVERIFY(!find("manualCard"));
        QVERIFY(!app::Theme::instance().isDarkMode());
        // Sends changed() from the fake desktop; the theme has to follow with no click on the
        // page.
        m_appearance->setDark(true);
        QTRY_VERIFY(app::Theme::instance().isDarkMode());
        grab(QStringLiteral("dark-mode-automatic-dark"));
        QTRY_VERIFY(BackendFixture::instance().logEntries().contains("open Dark Mode"));
    }

    // Turning automatic off keeps the look in force as the manual choice.
    void turningAutomaticOffKeepsTheLook_data() {
        // The index is that of the manual choice, 0 for light and 1 for dark, and "stored" is the
        // text written to the preference.
        QTest::addColumn<bool>("systemDark");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("stored");
        QTest::newRow("system dark") << true << 1 << "dark";
        QTest::newRow("system light") << false << 0 << "light";
    }
    void turningAutomaticOffKeepsTheLook() {
        QFETCH(bool, systemDark);
        QFETCH(int, index);
        QFETCH(QString, stored);
        // Set before the page opens, so that the look is already in force when the switch is
        // turned.
        m_appearance->setDark(systemDark);
        openPage("/darkMode", "darkModePage");
        auto *page = controller<DarkModeController>();
        // The initial index is 1 for the system choice; the switch takes the look instead.
        QCOMPARE(page->selectedIndex(), 1);
        clickSwitch("automaticSwitch");
        QTRY_VERIFY(!page->automatic());
        // With a light system the index has to move from 1 to 0. With a dark one it stays 1, so
        // there the stored text and the checked rows carry the proof.
        QCOMPARE(page->selectedIndex(), index);
        QTRY_COMPARE(preference("theme"), stored);
        QCOMPARE(app::Theme::instance().isDarkMode(), systemDark);
        QTRY_VERIFY(find("manualCard"));
        QCOMPARE(find("darkModeManualRow")->property("checked").toBool(), systemDark);
        QCOMPARE(find("lightModeRow")->property("checked").toBool(), !systemDark);
        if (systemDark)
            grab(QStringLiteral("dark-mode-manual-dark"));
    }

    // A manual choice applies at once and survives a restart of the store and the start-up.
    void manualChoiceSurvivesARestart() {
        // The preference and the theme controller are set separately, because saving alone does
        // not run the start-up step that turns the stored text into a theme.
        QCoro::waitFor(app::savePreference(QStringLiteral("theme"), "light"));
        app::ThemeController::instance().current() = app::themeChoiceFor(QStringLiteral("light"));
        openPage("/darkMode", "darkModePage");
        auto *page = controller<DarkModeController>();
        QVERIFY(!page->automatic());
        QCOMPARE(page->selectedIndex(), 0);
        clickAt(find("darkModeManualRow"));
        QTRY_VERIFY(app::Theme::instance().isDarkMode());
        QTRY_COMPARE(preference("theme"), QStringLiteral("dark"));
        // Again on the chosen row: stored again, nothing else changes.
        clickAt(find("darkModeManualRow"));
        QTest::qWait(50);
        QCOMPARE(preference("theme"), QStringLiteral("dark"));
        grab(QStringLiteral("dark-mode-manual"));

        // Puts the theme in memory back to the system choice and reads the store anew, so that
        // "dark" can only come from the saved file.
        app::ThemeController::instance().current() = app::themeChoiceFor(QString());
        QCoro::waitFor(app::loadPreferenceStore());
        // What the start-up reads (loadThemeChoice) from the reloaded file.
        const app::ThemeChoice restored = app::themeChoiceFor(preference("theme"));
        QCOMPARE(restored.mode(), app::ThemeMode::dark);

        clickSwitch("automaticSwitch");
        QTRY_VERIFY(page->automatic());
        // Going back to automatic is stored as a word of its own. This differs from the language
        // page, where the system choice removes the key.
        QTRY_COMPARE(preference("theme"), QStringLiteral("system"));
        // The fake desktop is light, so following it again has to end the dark look.
        QVERIFY(!app::Theme::instance().isDarkMode());
    }

    // ---- The language page ----

    void languagePageRowsAndMark_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("marked");
        QTest::newRow("nothing stored") << ""
                                        << "languageRow_system";
        QTest::newRow("Malay") << "ms_MY"
                               << "languageRow_ms_MY";
        QTest::newRow("traditional Chinese") << "zh_TW"
                                             << "languageRow_zh_TW";
        // A stored language that the list does not offer falls back to the mark on the system row.
        QTest::newRow("no interface language") << "pt_BR"
                                               << "languageRow_system";
    }
    void languagePageRowsAndMark() {
        QFETCH(QString, stored);
        QFETCH(QString, marked);
        if (!stored.isEmpty())
            QCoro::waitFor(app::savePreference(QStringLiteral("language"), stored));
        openPage("/languages", "languagesPage");
        auto *page = controller<LanguagesController>();
        const QVariantList rows = page->rows();
        // The system row and 15 languages. The positions checked below fix the order as well:
        // index 0 is the system, 8 is German and 15 is Malay.
        QCOMPARE(rows.size(), 16);
        QCOMPARE(rows.first().toMap().value("label").toString(), QStringLiteral("systemLanguage"));
        QCOMPARE(rows.at(8).toMap().value("label").toString(), QStringLiteral("Deutsch"));
        QCOMPARE(rows.at(15).toMap().value("label").toString(), QStringLiteral("Bahasa Melayu"));
        // selectedRow() is an index into rows(), and rowNames() keeps that index.
        QCOMPARE(rowNames(rows).at(page->selectedRow()), marked);
        QQuickItem *row = find(marked.toLatin1().constData());
        if (row)
            QVERIFY(row->property("checked").toBool());
        int checked = 0;
        for (const QString &name : rowNames(rows)) {
            // Rows that are not shown cannot be asked and are skipped. The sum still has to be 1,
            // so the marked row must be among the shown ones and no other may carry a mark.
            if (QQuickItem *item = find(name.toLatin1().constData()))
                checked += item->property("checked").toBool();
        }
        QCOMPARE(checked, 1);
        // A plain controller: no open line.
        QVERIFY(!BackendFixture::instance().logEntries().join(u'\n').contains("open languages"));
        if (stored.isEmpty())
            grab(QStringLiteral("languages"));
    }

    void choosingALanguage() {
        app::frameHooks().resolveAppLocale = {};
        openPage("/languages", "languagesPage");
        // A list has to be kept first, so that its disappearance after the choice can be seen.
        QCoro::waitFor(app::locations::loadExitLocations());
        QVERIFY(app::locations::ExitLocationLoader::instance().hasCache());
        clickAt(find("languageRow_de_DE"));
        QTRY_COMPARE(preference("language"), QStringLiteral("de_DE"));
        QVERIFY(!app::locations::ExitLocationLoader::instance().hasCache());
        QCOMPARE(m_events.size(), 1);
        QCOMPARE(m_events.first().name, QStringLiteral("Switch_language"));
        // With nothing stored the old value is reported as "systemLanguage". The text comparison
        // also fixes the order of the two keys.
        QCOMPARE(m_events.first().params.dump(),
                 std::string(R"({"curLanguage":"systemLanguage","targetLanguage":"de_DE"})"));
        // Every text is German at once, the page's title too.
        QCOMPARE(app::appTranslator().currentLocale()->name(), QStringLiteral("de_DE"));
        const QString german = app::translateKey(QStringLiteral("languages"));
        // Shows that a German text was found and that the key did not fall back to English.
        QVERIFY(german != QStringLiteral("Languages"));
        QTRY_VERIFY(find("languageRow_de_DE")->property("checked").toBool());
        QVERIFY(!find("languageRow_system")->property("checked").toBool());
        grab(QStringLiteral("languages-german"));

        // The marked row again: logged with equal values and stored again.
        clickAt(find("languageRow_de_DE"));
        QCOMPARE(m_events.size(), 2);
        QCOMPARE(m_events.last().params.dump(),
                 std::string(R"({"curLanguage":"de_DE","targetLanguage":"de_DE"})"));

        // The system language removes the choice and follows the system's locale.
        clickAt(find("languageRow_system"));
        // The key itself has to be gone; an empty or special value left in the store would not
        // pass.
        QTRY_VERIFY(!app::preferenceStore().contains(QStringLiteral("language")));
        QCOMPARE(m_events.last().params.dump(),
                 std::string(R"({"curLanguage":"de_DE","targetLanguage":"systemLanguage"})"));
        // Both sides are compared by value, the locale in use against the one derived from the
        // system.
        QCOMPARE(*app::appTranslator().currentLocale(), app::systemAppLocale());
    }

    // A fetch under way asked in the old language: its list is not kept after the change.
    void aLocationFetchUnderWayIsNotKeptAfterALanguageChange() {
        app::frameHooks().resolveAppLocale = {};
        // Without this a kept list could answer the load below, and no request would be under way.
        app::locations::ExitLocationLoader::instance().dropCache();
        openPage("/languages", "languagesPage");
        vendorsim::Fault slow;
        // Each of the three paths is slowed once by 600 ms, so the load is held up whichever of
        // them it asks.
        slow.delay = std::chrono::milliseconds(600);
        slow.times = 1;
        auto &server = BackendFixture::instance().server();
        for (const char *path :
             {"/vantoClient/api/c-end/store/free-lines",
              "/vantoClient/api/c-end/drop-off-points/get", "/vantoClient/api/dropOffPointV3/get"})
            server.setFault(QString::fromLatin1(path), slow);
        // The task starts running at the call and is not awaited here, so the test can change the
        // language while it is still busy.
        auto fetching = app::locations::loadExitLocations();
        // Gives the request time to leave in the old language; about 500 ms of the delay remain
        // for the change.
        QTest::qWait(100);
        auto *page = controller<LanguagesController>();
        const qsizetype french =
            rowNames(page->rows()).indexOf(QStringLiteral("languageRow_fr_FR"));
        // Rules out -1 for a row not found as well as 0, which is the system row.
        QVERIFY(french > 0);
        // Goes to the controller directly, so it does not matter whether the French row is
        // scrolled into view.
        page->chooseRow(int(french));
        QTRY_COMPARE(preference("language"), QStringLiteral("fr_FR"));
        // The caller still gets its list. Only keeping it for later is refused, which the last
        // check confirms.
        QVERIFY(!QCoro::waitFor(std::move(fetching)).isEmpty());
        QTest::qWait(50);
        QVERIFY(!app::locations::ExitLocationLoader::instance().hasCache());
        server.clearFaults();
    }

    // ---- A choice that cannot be stored ----

    // On a full disk a choice says so with "error" and a log line, and its page shows the stored
    // value again, which is what the next start shows; the choice is not taken meanwhile.
    void aChoiceThatCannotBeStoredGivesWayToTheStoredOne_data() {
        // Each row names a page, the item to tap, the preference behind it and the item whose
        // property shows the stored value. An empty shot means that no picture is taken.
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("pageName");
        QTest::addColumn<QString>("tapped");
        QTest::addColumn<QString>("key");
        // The item that shows the value, its property and the stored value.
        QTest::addColumn<QString>("shownItem");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shot");
        // Nothing is stored, so the switch stands on automatic; the tap turns it off and it has to
        // come back to true.
        QTest::newRow("theme") << "/darkMode"
                               << "darkModePage"
                               << "automaticSwitch"
                               << "theme"
                               << "automaticSwitch"
                               << "value" << QVariant(true) << "";
        QTest::newRow("language") << "/languages"
                                  << "languagesPage"
                                  << "languageRow_de_DE"
                                  << "language"
                                  << "languageRow_system"
                                  << "checked" << QVariant(true) << "";
        QTest::newRow("dns") << "/dnsSettings"
                             << "dnsSettingsPage"
                             << "customDnsRow"
                             << "dns_type"
                             << "defaultDnsRow"
                             << "checked" << QVariant(true) << "dns_settings_not_saved";
        // The page shows its enable button while the feature is off, so a button that is still
        // visible means the choice was not taken.
        QTest::newRow("kill switch") << "/killSwitch"
                                     << "featurePage"
                                     << "enableFeatureButton"
                                     << "isKillSwitchChecked"
                                     << "enableFeatureButton"
                                     << "visible" << QVariant(true) << "";
        QTest::newRow("secure dns switch") << "/secureDns"
                                           << "featurePage"
                                           << "enableFeatureButton"
                                           << "keySafeDnsEnable"
                                           << "enableFeatureButton"
                                           << "visible" << QVariant(true) << "";
        // Here the stored state is off, so the switch has to return to false.
        QTest::newRow("proxy switch") << "/about"
                                      << "aboutPage"
                                      << "proxyModeSwitch"
                                      << "isUseProxy"
                                      << "proxyModeSwitch"
                                      << "value" << QVariant(false) << "";
    }
    void aChoiceThatCannotBeStoredGivesWayToTheStoredOne() {
        FAKES_RUN_ON_A_SMALL_DISK();
        QFETCH(QString, route);
        QFETCH(QString, pageName);
        QFETCH(QString, tapped);
        QFETCH(QString, key);
        QFETCH(QString, shownItem);
        QFETCH(QString, property);
        QFETCH(QVariant, stored);
        QFETCH(QString, shot);
        const QString root = fakes::smallDiskRoot();
        // The data directory has to point to the small disk before the store is loaded, since the
        // store is then read from and saved to that place.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root));
        QCoro::waitFor(app::loadPreferenceStore());
        // The toast on the page and the kill switch's own save, as the program has them.
        app::locations::locationHooks().showToast = [](const QString &text) {
            (void)app::DialogHelper::showToast(text);
        };
        app::locations::locationHooks().saveKillSwitch = &app::connection::saveKillSwitch;
        // Plays the native side of this channel and notes the name of each call, so that the test
        // can show that none was made.
        engine::MethodChannel vanto(QStringLiteral("Vanto"), engine::ChannelSide::Host);
        // Shared with the handler, which holds its own reference to the list.
        auto nativeCalls = std::make_shared<QStringList>();
        vanto.setMethodCallHandler([nativeCalls](engine::MethodCall call) -> QCoro::Task<QVariant> {
            nativeCalls->append(call.method);
            co_return QVariant(true);
        });
        // Takes the handler off again on every way out, including a failed check in the middle.
        const auto unhook = qScopeGuard([&] { vanto.setMethodCallHandler({}); });
        openPage(route.toLatin1().constData(), pageName.toLatin1().constData());
        // Filled only after the page is open: everything up to here may still write, and the first
        // save to fail is the one the tap causes.
        fakes::fillDisk(root);
        BackendFixture::instance().clearLog();

        // A tap while the page still settles may go astray: tap again until one is taken.
        const QByteArray tappedName = tapped.toLatin1();
        QTRY_VERIFY(find(tappedName.constData()));
        // The error toast is the sign that a tap was taken, so the loop stops there and no second
        // tap adds another toast.
        for (int tap = 0; tap < 25 && m_toasts.isEmpty(); ++tap) {
            QQuickItem *item = find(tappedName.constData());
            // Gone: the tap was taken without a word.
            if (!item)
                break;
            clickAt(item);
            if (QTest::qWaitFor([this] { return !m_toasts.isEmpty(); }, 400))
                break;
        }

        // Compares the whole list: exactly one toast, and no message of success beside it.
        QCOMPARE(m_toasts, QStringList{app::translateKey(QStringLiteral("error"))});
        if (!shot.isEmpty())
            grab(shot);
        QQuickItem *shown = find(shownItem.toLatin1().constData());
        QVERIFY(shown);
        // Waited for, since the item may show the new value for a moment before the stored one
        // comes back.
        QTRY_COMPARE(shown->property(property.toLatin1().constData()), stored);
        const QStringList log = BackendFixture::instance().logEntries();
        QVERIFY2(
            log.contains(
                QStringLiteral("preference \"%1\" not saved, the stored value stays").arg(key)),
            qPrintable(log.join(u'\n')));
        QVERIFY(!log.filter(QStringLiteral("Error saving preferences to disk: ")).isEmpty());
        // Nothing took the choice: not the look, the texts, the native side nor a later save.
        QCOMPARE(app::ThemeController::instance().current().value().mode(), app::ThemeMode::system);
        QCOMPARE(app::appTranslator().currentLocale()->name(), QStringLiteral("en_US"));
        QVERIFY(m_events.isEmpty());
        // Leaves time for a call to the native side that might come late; without the pause an
        // empty list would prove little.
        QTest::qWait(50);
        QCOMPARE(*nativeCalls, QStringList());
        // The choice must not stay in memory either, or the next successful save of another
        // preference would write it to disk.
        QVERIFY(!app::preferenceStore().contains(key));
    }

    void relativeTimeSetsAreRegisteredAtStart() {
        const auto &registered = app::relativeTimeRegistrations();
        QStringList tags;
        for (const auto &entry : registered)
            tags << entry.languageTag;
        // The order is checked along with the set, because the lines below pick the entries by
        // position.
        QCOMPARE(tags, QStringList({"en-US", "zh-TW", "zh-CN", "es-ES", "ja-JP", "ar-SA", "fr-FR",
                                    "de-DE", "ko-KR", "ru-RU", "vi-VN", "th-TH", "pt-PT", "id-ID",
                                    "ms-MY"}));
        // The first three entries bring texts of their own: English at 0, traditional Chinese at 1
        // and simplified Chinese at 2.
        QCOMPARE(registered[0].ownMessages->justNow, QStringLiteral("just now"));
        QCOMPARE(registered[0].ownMessages->minutes, QStringLiteral(" minutes ago"));
        QCOMPARE(registered[1].ownMessages->justNow, QStringLiteral("剛才"));
        QCOMPARE(registered[2].ownMessages->aboutAMinute, QStringLiteral("约1分钟前"));
        // All the later languages have to leave ownMessages unset.
        for (std::size_t i = 3; i < registered.size(); ++i)
            QVERIFY(!registered[i].ownMessages);
    }
};

int main(int argc, char **argv) {
    // Runs before the application object is created, so that the settings and certificates it
    // prepares are in place when Qt and the client start to read them.
    const vendorsim::TestAuthority authority = BackendFixture::prepareEnvironment();
    // A full application: the updater's message boxes, were it to open one, need it.
    QApplication app(argc, argv);
    // The server presents the test authority's certificate, the same authority the prepared
    // environment is built around.
    vendorsim::HttpsEndpoint::Options options;
    options.certificatePath = authority.serverCertificatePath;
    options.privateKeyPath = authority.serverKeyPath;
    vendorsim::DownloadServer downloads(options);
    // Without the server the update tests could not give a meaningful result, so the program ends
    // here with the reason.
    if (!downloads.listen())
        qFatal("the download server does not listen: %s", qPrintable(downloads.errorString()));
    // A secret in the feed's address shows whether the texts that name it mask it.
    BackendFixture::overrideSetting(
        "updateFeedUrl",
        downloads.url(QString::fromLatin1(vendorsim::DownloadServer::feedPath)).toString() +
            QStringLiteral("?access_token=feed-secret-7"));
    // Declared after the server and therefore destroyed before it, so the borrowed pointer stays
    // valid for the whole run.
    TestSettingsPages test(&downloads);
    // The return value is 0 only if no test failed, and it becomes the exit code of the program.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingspages.moc"
