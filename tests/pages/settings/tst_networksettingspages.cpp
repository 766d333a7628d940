/*
 * Drives the DNS, port and feature pages of the settings inside one root view window, and checks
 * what they show against what ends up in the preference store. A test usually stores preferences
 * and sets the session state first, then opens a route, then clicks or types into items found by
 * object name, or works on the page's controller directly. Store, session, navigator, dialogs and
 * theme are process-wide singletons, so the slots around each test put them back before the next
 * one runs. Pages slide, bindings update and saves finish later than the click that caused them,
 * hence the many QTRY checks, which keep the event loop turning while they wait.
 */
#include "tests/locations/locationstestenv.h"
#include "tests/pages/pagestestenv.h"

#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/navigator.h"
#include "app/frame/rootview.h"
#include "app/frame/theme.h"
#include "app/localization/translator.h"
#include "app/pages/settings/dnssettingscontroller.h"
#include "app/pages/settings/featurepagecontroller.h"
#include "app/pages/settings/install.h"
#include "app/pages/settings/networkinputs.h"
#include "app/pages/settings/portsettingscontroller.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// In a static build nothing else refers to these QML modules, so the linker could drop them and
// the QML imports would fail at run time; the macro creates the reference.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_ConnectionPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SettingsPlugin)

using app::settingspages::DnsSettingsController;
using app::settingspages::FeaturePageController;
using app::settingspages::PortSettingsController;
using app::settingspages::ProxyModeController;
using app::settingspages::RouteSettingsController;
using locationstest::shown;
using nlohmann::ordered_json;

namespace {

// Asks the store anew at each call, so it can stand inside QTRY_COMPARE, which evaluates the
// expression again until it matches or times out.
QString preference(const char *key) {
    return app::readStringSetting(QString::fromLatin1(key));
}

bool boolPreference(const app::BoolPreferenceKey &key) {
    return app::readBoolPreference(key);
}

// Tells a key that was never written from one that holds its default value; the checks that a
// refused action stored nothing rest on this.
bool hasPreference(const char *key) {
    return app::preferenceStore().contains(QString::fromLatin1(key));
}

// Returns only when the save has finished, so a page opened on the next line already finds the
// value.
void setPreference(const char *key, const app::PreferenceValue &value) {
    QCoro::waitFor(app::savePreference(QString::fromLatin1(key), value));
}

// Writes the state straight into the session: a page sees "connected" without any connection being
// started.
void setConnection(int state) {
    app::SessionState::instance().connectionState() = app::ConnectionState(state);
}

// Expected texts are looked up by key in the translator that openRootView set to English, so
// rewording a text does not break a test.
QString text(const char *key) {
    return app::appTranslator().translateKey(QString::fromLatin1(key));
}

// The route is taken by value because a coroutine copies its parameters into its frame; a
// reference to the temporary string that open() passes would dangle after the first suspension.
QCoro::Task<> openRouteTask(QString route) {
    (void)co_await app::Navigator::instance().openRoute(route);
}

} // namespace

// Qt Test runs the private slots as tests, except the _data providers and the four set-up and
// clean-up slots. The window is opened once and shared by all tests, so a size or theme changed in
// one of them has to be put back.
class TestNetworkSettingsPages : public QObject {
    Q_OBJECT

    pagestest::RootViewWindow m_window;
    // Keeps the navigation's task alive while the test works on the page. A second open() within
    // the same test replaces it, and cleanup() drops it after the pages are popped.
    std::optional<QCoro::Task<>> m_opening;

    // Owned by the window; null before openRootView and after closeRootView.
    QQuickView *view() const { return m_window.view.get(); }
    // Shown items only.
    QList<QQuickItem *> findAll(const char *objectName) const {
        return m_window.findAll(objectName, true);
    }
    // A hidden item counts as missing, so "!find(name)" means that nothing of that name is on
    // screen, not that it was never created.
    QQuickItem *find(const char *objectName) const { return m_window.find(objectName, true); }
    void grab(const QString &name) { (void)m_window.grab(name); }
    void clickAt(QQuickItem *item) {
        // QVERIFY returns from this helper only: a null item is recorded as a failure, but the
        // calling test carries on with its next line.
        QVERIFY(item);
        m_window.clickAt(item);
    }
    // Focuses the field and types into it as a user would.
    void typeInto(QQuickItem *field, const QString &typed) {
        QVERIFY(field);
        // Key events go to the item with active focus, so without this the characters would land
        // elsewhere.
        field->forceActiveFocus();
        // One key event per character, so an input filter sees each intermediate text and not just
        // the final one.
        for (const QChar c : typed)
            QTest::keyClick(view(), c.toLatin1());
    }
    void open(const char *route, const char *pageName) {
        // The task is stored and not waited for; the test continues while it may still be running.
        m_opening.emplace(openRouteTask(QString::fromLatin1(route)));
        QTRY_VERIFY(find(pageName));
        // Taps land once the page has slid in.
        QTest::qWait(350);
    }
    // Looks the controller up by type. Fetch it again after a page was closed and reopened, as the
    // port test does, instead of keeping the earlier pointer.
    template <typename T> T *controller() { return app::ControllerRegistry::instance().find<T>(); }
    // The feature routes share one page name, so the controller is taken from the shown page
    // itself and handled through the common type. Gives null when no such page is shown or its
    // "controller" property holds something else.
    FeaturePageController *featurePage() {
        QQuickItem *page = find("featurePage");
        return page ? qobject_cast<FeaturePageController *>(
                          page->property("controller").value<QObject *>())
                    : nullptr;
    }
    // A missing key and a stored empty array both give an empty list; where the difference
    // matters, pair it with hasPreference. The elements must be strings, since get<std::string>()
    // throws on any other JSON type.
    QStringList storedDnsList() {
        const auto stored = app::readJsonPreference(QStringLiteral("custom_dns_list"));
        QStringList list;
        if (stored)
            for (const auto &server : *stored)
                list << QString::fromStdString(server.get<std::string>());
        return list;
    }

private Q_SLOTS:
    void initTestCase() {
        locationstest::setUpServices();
        app::settingspages::install();
        // The connection's own save of the kill switch: the preference, without the native side.
        app::locations::locationHooks().saveKillSwitch = [](bool on) {
            return app::locations::saveUserChoice(QStringLiteral("isKillSwitchChecked"), on);
        };
        // The failure comes back as text so that QVERIFY2 can stand here, in initTestCase itself;
        // when this slot fails, Qt Test runs none of the tests.
        const QString failure = m_window.openRootView();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase() { m_window.closeRootView(); }

    // Runs before every test and every data row. Tests that expect an untouched store, such as
    // "not custom yet" right after opening the DNS page, depend on it.
    void init() { locationstest::resetServices(); }

    // Runs after failed tests too, so it cannot assume which page or dialog is still open. The
    // pages are popped first, then the task of the navigation is dropped.
    void cleanup() {
        app::ThemeController::instance().current() = app::themeChoiceFor(QStringLiteral("light"));
        pagestest::RootViewWindow::backToMainPage();
        m_opening.reset();
        // A page that is sliding out can still be found. Without this wait the next open() could
        // take the leaving page for the one it asked for.
        QTRY_VERIFY(!find("dnsSettingsPage") && !find("portSettingsPage") && !find("featurePage"));
    }

    // ---- What the fields accept ----

    void customDnsAddresses_data() {
        // The rows mark the limits of three forms: four numbers of 0 to 255, an https address with
        // a path, and a tls name with at least two labels whose last one is longer than a letter.
        // The port is optional in the sense that the rows use it only once, together with a path.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ipv4") << QStringLiteral("1.1.1.1") << true;
        QTest::newRow("ipv4 top of range") << QStringLiteral("255.255.255.255") << true;
        QTest::newRow("ipv4 number above 255") << QStringLiteral("999.1.1.1") << false;
        QTest::newRow("ipv4 256") << QStringLiteral("8.8.8.256") << false;
        // The check does not trim: a blank at the end is enough to refuse an otherwise good
        // address.
        QTest::newRow("ipv4 trailing blank") << QStringLiteral("8.8.8.8 ") << false;
        QTest::newRow("ipv4 three groups") << QStringLiteral("8.8.8") << false;
        QTest::newRow("https with port and path")
            << QStringLiteral("https://dns.local:8443/dns-query") << true;
        QTest::newRow("https without path") << QStringLiteral("https://dns.local") << false;
        QTest::newRow("https in capitals") << QStringLiteral("HTTPS://dns.local/q") << false;
        QTest::newRow("tls two labels") << QStringLiteral("tls://dns.local") << true;
        QTest::newRow("tls one label") << QStringLiteral("tls://localhost") << false;
        QTest::newRow("tls one-letter top label") << QStringLiteral("tls://dns.l") << false;
        QTest::newRow("plain name") << QStringLiteral("localhost") << false;
    }
    void customDnsAddresses() {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        QCOMPARE(app::settingspages::isValidCustomDns(address), accepted);
    }

    void portFieldEdits_data() {
        // "previous" is the field before the keystroke, "typed" the field after it, "kept" what
        // the filter leaves. A refused edit falls back to the whole previous text and is not
        // clamped: 6553 followed by a 6 would be 65536, so 6553 stays.
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("a digit") << QStringLiteral("808") << QStringLiteral("8080")
                                 << QStringLiteral("8080");
        QTest::newRow("the top") << QStringLiteral("6553") << QStringLiteral("65535")
                                 << QStringLiteral("65535");
        QTest::newRow("above the top")
            << QStringLiteral("6553") << QStringLiteral("65536") << QStringLiteral("6553");
        QTest::newRow("letters") << QStringLiteral("80") << QStringLiteral("80a")
                                 << QStringLiteral("80");
        QTest::newRow("emptied") << QStringLiteral("8") << QString() << QString();
        // Zero passes the filter while typing; usablePort turns it down later, when the port is to
        // be used.
        QTest::newRow("zero typed") << QString() << QStringLiteral("0") << QStringLiteral("0");
        // 199999999999 does not fit into 32 bits, so this row also shows that an overflowing
        // number is refused and does not wrap into the valid range.
        QTest::newRow("very long")
            << QStringLiteral("1") << QStringLiteral("199999999999") << QStringLiteral("1");
    }
    void portFieldEdits() {
        QFETCH(QString, previous);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(app::settingspages::formatPortText(previous, typed), kept);
    }

    // Turns the field's text into a number or into no port at all. Leading zeros vanish, "00080"
    // being 80, so two different texts can mean the same port.
    void usablePorts() {
        using app::settingspages::usablePort;
        QCOMPARE(usablePort(QStringLiteral("8080")), std::optional<int>(8080));
        QCOMPARE(usablePort(QStringLiteral("00080")), std::optional<int>(80));
        QCOMPARE(usablePort(QStringLiteral("65535")), std::optional<int>(65535));
        QCOMPARE(usablePort(QStringLiteral("0")), std::optional<int>());
        QCOMPARE(usablePort(QString()), std::optional<int>());
    }

    // ---- The DNS page ----

    void theDnsPageStoresEachChangeAtOnce() {
        open("/dnsSettings", "dnsSettingsPage");
        auto *page = controller<DnsSettingsController>();
        // With nothing stored the page starts on the default servers, and the button for adding
        // one is not shown.
        QVERIFY(!page->isCustomDns());
        QVERIFY(find("defaultDnsRow")->property("checked").toBool());
        QVERIFY(!find("addDnsButton"));

        // There is no save step on this page: choosing the row is what writes "dns_type".
        clickAt(find("customDnsRow"));
        QTRY_COMPARE(preference("dns_type"), QStringLiteral("custom"));
        QTRY_VERIFY(find("addDnsButton"));

        // A number above 255 is refused like any other bad text; the dialog keeps it.
        clickAt(find("addDnsButton"));
        QTRY_VERIFY(find("addDnsDialog"));
        find("addDnsField")->setProperty("text", QStringLiteral("999.1.1.1"));
        clickAt(find("addDnsConfirmButton"));
        // Compared without waiting: the refusal has to come during the click itself.
        QCOMPARE(shown().toasts, QStringList{text("invalidDns")});
        QVERIFY(find("addDnsDialog"));
        QCOMPARE(find("addDnsField")->property("text").toString(), QStringLiteral("999.1.1.1"));
        grab(QStringLiteral("dns_add_dialog"));

        // An empty text does nothing at all.
        find("addDnsField")->setProperty("text", QString());
        clickAt(find("addDnsConfirmButton"));
        // Still the one toast from the refused address before, so the empty text added none.
        QCOMPARE(shown().toasts.size(), 1);
        QVERIFY(find("addDnsDialog"));

        find("addDnsField")->setProperty("text", QStringLiteral("1.1.1.1"));
        clickAt(find("addDnsConfirmButton"));
        QTRY_VERIFY(!find("addDnsDialog"));
        // The second server goes in through the controller, without the dialog, and must reach the
        // same stored list.
        page->addCustomDns(QStringLiteral("tls://dns.local"));
        QTRY_COMPARE(storedDnsList(),
                     (QStringList{QStringLiteral("1.1.1.1"), QStringLiteral("tls://dns.local")}));
        QTRY_COMPARE(findAll("dnsEntryRow").size(), 2);

        // The same address again closes the dialog and changes nothing.
        clickAt(find("addDnsButton"));
        QTRY_VERIFY(find("addDnsDialog"));
        find("addDnsField")->setProperty("text", QStringLiteral("1.1.1.1"));
        clickAt(find("addDnsConfirmButton"));
        QTRY_VERIFY(!find("addDnsDialog"));
        QCOMPARE(page->customDnsList().size(), 2);
        grab(QStringLiteral("dns_settings_custom"));

        // Deleting asks first; "cancel" keeps the entry.
        clickAt(findAll("deleteDnsIcon").value(0));
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 1);
        // The question is the dialog service's last entry; its button 0 is "cancel" and button 1,
        // used further down, deletes.
        app::DialogService::instance().pressButton(
            app::DialogService::instance().model().entries().back().id, 0);
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 0);
        QCOMPARE(page->customDnsList().size(), 2);
        clickAt(findAll("deleteDnsIcon").value(0));
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 1);
        app::DialogService::instance().pressButton(
            app::DialogService::instance().model().entries().back().id, 1);
        QTRY_COMPARE(storedDnsList(), QStringList{QStringLiteral("tls://dns.local")});
        page->deleteCustomDns(0);
        // Removing the last server stores an empty list and keeps the key. storedDnsList() alone
        // could not show this, as it is empty for a missing key as well.
        QTRY_VERIFY(hasPreference("custom_dns_list") && storedDnsList().isEmpty());

        clickAt(find("defaultDnsRow"));
        QTRY_COMPARE(preference("dns_type"), QStringLiteral("defaultDns"));
    }

    // No lock: connected, the page still stores; a stored element of any kind reads as its text.
    void theDnsPageWorksWhileConnectedAndReadsEveryElementAsText() {
        // Both preferences are written before the page opens, so that it loads them on the way in.
        setPreference("dns_type", QStringLiteral("custom"));
        QCoro::waitFor(app::saveJsonPreference(QStringLiteral("custom_dns_list"),
                                               ordered_json::array({"9.9.9.9", 53, true})));
        setConnection(app::ConnectionState::connected);
        open("/dnsSettings", "dnsSettingsPage");
        auto *page = controller<DnsSettingsController>();
        // The number 53 arrives as "53" and the boolean as "true". The controller's list is
        // compared here because storedDnsList() accepts strings only.
        QTRY_COMPARE(
            page->customDnsList(),
            (QStringList{QStringLiteral("9.9.9.9"), QStringLiteral("53"), QStringLiteral("true")}));
        QTRY_COMPARE(findAll("dnsEntryText").size(), 3);
        clickAt(find("defaultDnsRow"));
        QTRY_COMPARE(preference("dns_type"), QStringLiteral("defaultDns"));
        // No toast means that the change was not turned down because of the connection.
        QVERIFY(shown().toasts.isEmpty());
    }

    // ---- The port page ----

    void customPortsAreCheckedThenStored() {
        open("/portSettings", "portSettingsPage");
        auto *page = controller<PortSettingsController>();
        // The port fields belong to the custom choice and are absent until it is made.
        QVERIFY(!find("httpPortField"));
        clickAt(find("customPortRow"));
        QTRY_VERIFY(find("httpPortField"));

        // The filter: digits only, at most 65535.
        typeInto(find("httpPortFieldInput"), QStringLiteral("8a0800"));
        // Key by key: "8" stays, "8a" is refused, then "80", "808" and "8080" are kept, and the
        // last 0 would make 80800, above 65535, so "8080" remains.
        QTRY_COMPARE(page->httpPortText(), QStringLiteral("8080"));
        // The field is checked besides the controller, since a refused character must also
        // disappear from what the user sees.
        QCOMPARE(find("httpPortFieldInput")->property("text").toString(), QStringLiteral("8080"));

        struct Case {
            QString http;
            QString socks;
            const char *toast;
        };
        // Empty and 0 lead to the same message for either field. In the last row the texts differ,
        // but "08080" and "8080" are both port 8080, so the comparison has to be made on numbers.
        const QList<Case> refused{
            {QString(), QStringLiteral("1080"), "pleaseEnterHttpPort"},
            {QStringLiteral("0"), QStringLiteral("1080"), "pleaseEnterHttpPort"},
            {QStringLiteral("8080"), QString(), "pleaseEnterSocksPort"},
            {QStringLiteral("8080"), QStringLiteral("0"), "pleaseEnterSocksPort"},
            {QStringLiteral("8080"), QStringLiteral("08080"), "httpIsSameAsSocksPort"},
        };
        for (const Case &c : refused) {
            // Cleared for each case, so that the exact list below proves one toast from this click
            // alone.
            shown().toasts.clear();
            page->setHttpPortText(c.http);
            page->setSocksPortText(c.socks);
            clickAt(find("savePortsAction"));
            QTRY_COMPARE(shown().toasts, QStringList{text(c.toast)});
            // A refusal writes nothing at all, not even the valid one of the two ports or the
            // chosen type.
            QVERIFY(!hasPreference("http_port") && !hasPreference("socks_port"));
            QVERIFY(!hasPreference("port_type"));
            // The page has to stay open, also because the next case goes on using it.
            QVERIFY(find("portSettingsPage"));
        }

        page->setHttpPortText(QStringLiteral("18080"));
        page->setSocksPortText(QStringLiteral("11080"));
        // After a refused keystroke the field still follows the controller.
        QTRY_COMPARE(find("httpPortFieldInput")->property("text").toString(),
                     QStringLiteral("18080"));
        grab(QStringLiteral("port_settings_custom"));
        shown().toasts.clear();
        clickAt(find("savePortsAction"));
        QTRY_COMPARE(shown().toasts, QStringList{text("saveSuccess")});
        // The fallback -1 can never be a stored port, so a missing key fails the comparison.
        QCOMPARE(app::readIntPreference(QStringLiteral("http_port"), -1), 18080);
        QCOMPARE(app::readIntPreference(QStringLiteral("socks_port"), -1), 11080);
        QCOMPARE(preference("port_type"), QStringLiteral("custom"));
        // A successful save closes the page by itself.
        QTRY_VERIFY(!find("portSettingsPage"));

        // Back again: the stored ports fill the fields; random removes them.
        open("/portSettings", "portSettingsPage");
        // The page was closed in between, so the controller is looked up anew.
        page = controller<PortSettingsController>();
        QTRY_COMPARE(page->httpPortText(), QStringLiteral("18080"));
        QCOMPARE(page->socksPortText(), QStringLiteral("11080"));
        QVERIFY(page->isCustomPort());
        clickAt(find("randomPortRow"));
        QTRY_VERIFY(!find("httpPortField"));
        clickAt(find("savePortsAction"));
        QTRY_VERIFY(!find("portSettingsPage"));
        // Saving "random" removes both numbers and still writes the type.
        QVERIFY(!hasPreference("http_port") && !hasPreference("socks_port"));
        QCOMPARE(preference("port_type"), QStringLiteral("random"));
    }

    // "Save success" only once the writes are done; a write that fails says so and stays.
    void aFailedSaveIsNotReportedAsSuccess() {
        // Taken first, because the test replaces the store's file at this path with a folder.
        const QString path = app::preferenceStore().filePath();
        open("/portSettings", "portSettingsPage");
        auto *page = controller<PortSettingsController>();
        // The choice and both ports are set before the disk is made to fail, so the save is the
        // only write that meets the folder.
        page->choosePortType(true);
        page->setHttpPortText(QStringLiteral("18080"));
        page->setSocksPortText(QStringLiteral("11080"));
        // A folder where the file goes: every write fails.
        QFile::remove(path);
        QVERIFY(QDir().mkpath(path));
        clickAt(find("savePortsAction"));
        // The exact list also rules out a success toast beside the error.
        QTRY_COMPARE(shown().toasts, QStringList{text("error")});
        // Not kept for a later save to write either.
        QVERIFY(!hasPreference("http_port") && !hasPreference("socks_port"));
        QVERIFY(!hasPreference("port_type"));
        // The store keeps using this path in the following tests, so the folder must go before
        // they write again.
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(find("portSettingsPage"));
    }

    void opensLockedWhileConnected() {
        // Set before the page opens, since the fields take their lock at that moment, while the
        // save action follows the connection as it changes.
        setConnection(app::ConnectionState::connected);
        // Without the custom type the fields would not be shown, and there would be nothing to
        // find locked.
        setPreference("port_type", QStringLiteral("custom"));
        open("/portSettings", "portSettingsPage");
        QTRY_VERIFY(find("httpPortFieldInput"));
        QVERIFY(!find("httpPortFieldInput")->isEnabled());
        QVERIFY(!find("savePortsAction"));
        grab(QStringLiteral("port_settings_connected"));
        // The action comes back with the disconnect; the fields stay as they were.
        setConnection(app::ConnectionState::disconnected);
        QTRY_VERIFY(find("savePortsAction"));
        QVERIFY(!find("httpPortFieldInput")->isEnabled());
    }

    // ---- The feature pages ----

    void eachFeaturePageSwitchesItsPreference_data() {
        // "startsOn" is the state with nothing stored, "name" the word after "open " in the log,
        // and "title" the translation key of the heading.
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("startsOn");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("ipv6") << "/autoIpv6"
                              << "enable_ipv6" << false << "auto ipv6"
                              << "ipv6Enable";
        QTest::newRow("kill switch") << "/killSwitch"
                                     << "isKillSwitchChecked" << false << "kill switch"
                                     << "killSwitch";
        QTest::newRow("quic") << "/quic"
                              << "enable_quic" << false << "quic page"
                              << "Quic";
        QTest::newRow("route") << "/routeSettings"
                               << "enable_route" << false << "route settings"
                               << "routeSettings";
        QTest::newRow("secure dns") << "/secureDns"
                                    << "keySafeDnsEnable" << false << "secure dns"
                                    << "safeDns";
        // The one row that starts on, so it is the one that begins with "Disable" and ends with a
        // refused "Enable".
        QTest::newRow("tcp session") << "/tcp_udp"
                                     << "enable_session" << true << "tcp udp"
                                     << "TCP&UDP";
    }
    // Switches the feature once while disconnected and then tries to switch it back while
    // connected. The quic row goes from off to on and its "Disable" is then refused.
    void eachFeaturePageSwitchesItsPreference() {
        QFETCH(QString, route);
        QFETCH(QString, key);
        QFETCH(bool, startsOn);
        QFETCH(QString, name);
        QFETCH(QString, title);
        const QByteArray routeName = route.toUtf8();
        open(routeName.constData(), "featurePage");
        FeaturePageController *page = featurePage();
        QVERIFY(page);
        QCOMPARE(page->titleKey(), title);
        QTRY_VERIFY(
            BackendFixture::instance().logEntries().contains(QStringLiteral("open ") + name));
        QCOMPARE(page->isFeatureEnabled(), startsOn);
        // Exactly one of the two controls is shown: the action in the title bar while the feature
        // is on, the button while it is off.
        QCOMPARE(bool(find("disableFeatureAction")), startsOn);
        QCOMPARE(bool(find("featureActivatedLine")), startsOn);
        QCOMPARE(bool(find("enableFeatureButton")), !startsOn);
        const QString shot = QStringLiteral("feature_") + route.mid(1);
        grab(shot + (startsOn ? QStringLiteral("_on") : QStringLiteral("_off")));

        clickAt(find(startsOn ? "disableFeatureAction" : "enableFeatureButton"));
        QTRY_COMPARE(page->isFeatureEnabled(), !startsOn);
        QTRY_VERIFY(app::preferenceStore().contains(key));
        // The fallback is the old state, so a value that was not stored would read as unchanged
        // and fail here.
        QCOMPARE(app::readBoolPreference(key, startsOn), !startsOn);
        QTRY_COMPARE(bool(find("featureActivatedLine")), !startsOn);
        if (!startsOn)
            grab(shot + QStringLiteral("_on"));

        // Connected, the switch refuses and the page stays as it was.
        setConnection(app::ConnectionState::connected);
        // Forgets the toasts and notices of the first switch, so that the list below holds the
        // refusal alone.
        shown() = {};
        // After the first click the state is the opposite of startsOn, so the other control is the
        // one on screen.
        clickAt(find(!startsOn ? "disableFeatureAction" : "enableFeatureButton"));
        if (key == QLatin1String("isKillSwitchChecked")) {
            // Turning it off is never refused.
            QTRY_VERIFY(!page->isFeatureEnabled());
            QTRY_VERIFY(!boolPreference(app::preferencekey::isKillSwitchChecked));
        } else {
            QTRY_COMPARE(shown().toasts, QStringList{text("pleaseStopConnect")});
            QCOMPARE(page->isFeatureEnabled(), !startsOn);
            QCOMPARE(app::readBoolPreference(key, startsOn), !startsOn);
        }
    }

    // This refusal comes as a notice, not a toast, and leaves both the switch and the store
    // untouched.
    void theKillSwitchRefusesAModeOtherThanLocationWhileConnected() {
        setConnection(app::ConnectionState::connected);
        open("/killSwitch", "featurePage");
        clickAt(find("enableFeatureButton"));
        QTRY_COMPARE(shown().notices.size(), 1);
        QCOMPARE(shown().notices.first().content, text("nonLocationModeCanNotTurnOnTheKillSwitch"));
        QVERIFY(!featurePage()->isFeatureEnabled());
        QVERIFY(!hasPreference("isKillSwitchChecked"));

        // Only the mode changes and the connection stays up, so the same click now succeeding
        // shows that the mode was the reason.
        app::SessionState::instance().connectType() = app::ConnectType::location;
        clickAt(find("enableFeatureButton"));
        QTRY_VERIFY(featurePage()->isFeatureEnabled());
        QTRY_VERIFY(boolPreference(app::preferencekey::isKillSwitchChecked));
        app::ThemeController::instance().current() = app::themeChoiceFor(QStringLiteral("dark"));
        grab(QStringLiteral("feature_killSwitch_on_dark"));
    }

    // The kill switch's two explanations are taller than the card leaves them: they scroll
    // inside the card, above its rounded bottom edge, beside a scroll bar, and the last line
    // fades out until the end is reached.
    void aLongExplanationScrollsInsideTheCard_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    void aLongExplanationScrollsInsideTheCard() {
        QFETCH(QString, theme);
        app::ThemeController::instance().current() = app::themeChoiceFor(theme);
        open("/killSwitch", "featurePage");
        const QList<QQuickItem *> texts = findAll("featureExplanation");
        QCOMPARE(texts.size(), 2);
        QQuickItem *last = texts.last();
        QQuickItem *viewport = last->parentItem();
        // Climbs from the text to the nearest Flickable around it; class names are matched by
        // inheritance, so a subclass is found too. Ends at null if there is none.
        while (viewport && !viewport->inherits("QQuickFlickable"))
            viewport = viewport->parentItem();
        QVERIFY(viewport);
        QQuickItem *card = find("featureCard");
        // Scene coordinates make the edges comparable although the items have different parents.
        // Scrolling is included, so the text's edge moves up with the content.
        const auto bottom = [](QQuickItem *item) {
            return item->mapToScene(QPointF(0, item->height())).y();
        };
        // The text is longer than the room: the fault needs it so.
        QVERIFY(viewport->property("contentHeight").toReal() > viewport->height());
        // What is drawn of the text ends above the card's rounded edge.
        const qreal drawnBottom = std::min(bottom(last), bottom(viewport));
        // The rounding begins one radius above the card's edge: a card ending at 600 with a radius
        // of 20 needs the text to stop by 580.
        QVERIFY2(drawnBottom <= bottom(card) - card->property("radius").toReal(),
                 qPrintable(QStringLiteral("text drawn to %1, card ends at %2")
                                .arg(drawnBottom)
                                .arg(bottom(card))));
        QQuickItem *bar = find("featureCardScrollBar");
        QVERIFY(bar && bar->isVisible());
        QVERIFY(find("featureCardFade"));
        grab(QStringLiteral("feature_killSwitch_scrolls_") + theme);
        // At the end the whole text stands inside the card, and nothing fades any more.
        viewport->setProperty("contentY",
                              viewport->property("contentHeight").toReal() - viewport->height());
        QTRY_VERIFY(!find("featureCardFade"));
        // Before scrolling the text ran on past the viewport; at the largest contentY its end has
        // to be inside.
        QVERIFY(bottom(last) <= bottom(viewport));
        grab(QStringLiteral("feature_killSwitch_scrolled_") + theme);
    }

    // The card's content and the bottom bar take 90 % of a narrow window, at most 660.
    void theFeaturePageFollowsTheWindowWidth() {
        open("/quic", "featurePage");
        // 0.9 × 375 is 337.5, below the limit of 660, so the share of the width decides.
        QTRY_COMPARE(find("featureBottomBar")->width(), 0.9 * 375);
        view()->resize(1000, 700);
        // 0.9 × 1000 would be 900, so the limit of 660 takes over; the picture likewise stops at
        // 260 instead of 0.7 × 1000.
        QTRY_COMPARE(find("featureBottomBar")->width(), 660.0);
        QCOMPARE(find("featureIcon")->width(), 260.0);
        grab(QStringLiteral("feature_quic_wide"));
        // Narrower than 260 / 0.7, the picture shrinks too.
        view()->resize(320, 700);
        // 0.7 × 320 is 224, less than 260.
        QTRY_COMPARE(find("featureIcon")->width(), 0.7 * 320);
        // Back to the width the test began with, as the later tests use the same window.
        view()->resize(375, 700);
        QTRY_COMPARE(find("featureBottomBar")->width(), 0.9 * 375);
        // 0.7 × 375 is 262.5, just over the limit, so the picture is at its full 260 again.
        QCOMPARE(find("featureIcon")->width(), 260.0);
    }

    // In the narrow window the title of an option that is on stays clear of "Disable": a title
    // too long for the room between the back arrow and the action is cut with an ellipsis.
    void theTitleStaysClearOfTheDisableAction_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void theTitleStaysClearOfTheDisableAction() {
        QFETCH(QString, theme);
        app::ThemeController::instance().current() = app::themeChoiceFor(theme);
        // Stored before opening, so the page comes up already on and shows the "Disable" action.
        setPreference("enable_quic", true);
        open("/quic", "featurePage");
        QQuickItem *page = find("featurePage");
        QQuickItem *titleArea = viewtest::findItem(page, QStringLiteral("titleArea"));
        QQuickItem *back = viewtest::findItem(page, QStringLiteral("backButton"));
        QQuickItem *action = find("disableFeatureAction");
        QVERIFY(titleArea && back && action);
        // Relies on the title being the area's first child; the text comparison that follows
        // catches a changed order.
        QQuickItem *title = titleArea->childItems().first();
        QCOMPARE(title->property("text").toString(), text("Quic"));
        const auto sceneRect = [](QQuickItem *item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        const QRectF titleRect = sceneRect(title);
        QVERIFY2(titleRect.right() <= sceneRect(action).left(),
                 qPrintable(QStringLiteral("title ends at %1, Disable starts at %2")
                                .arg(titleRect.right())
                                .arg(sceneRect(action).left())));
        QVERIFY(titleRect.left() >= sceneRect(back).right());
        // A title squeezed to almost nothing would pass both distance checks, so it must keep a
        // real width as well.
        QVERIFY(titleRect.width() > 150);
        // implicitWidth is what the whole text would need: either it fits the given width or the
        // text has to be marked as cut.
        QVERIFY(title->property("truncated").toBool() || title->implicitWidth() <= title->width());
        grab(QStringLiteral("feature_quic_on_title_") + theme);
    }

    void theRouteEditorSavesItsText() {
        // Text saved earlier stays stored while the feature is off, and the editor shows it once
        // the feature is enabled.
        setPreference("route_match_domains", QStringLiteral("*.corp.local"));
        open("/routeSettings", "featurePage");
        auto *page = controller<RouteSettingsController>();
        QVERIFY(!find("routeMatchSection"));
        QCOMPARE(findAll("featureExplanation").size(), 1);
        clickAt(find("enableFeatureButton"));
        QTRY_VERIFY(find("routeMatchSection"));
        QCOMPARE(find("routeMatchSectionArea")->property("text").toString(),
                 QStringLiteral("*.corp.local"));
        // The save button appears only when the text differs from the saved one.
        QVERIFY(!find("saveFeatureButton"));

        find("routeMatchSectionArea")
            ->setProperty("text", QStringLiteral("*.corp.local, intranet.local,"));
        QTRY_VERIFY(find("saveFeatureButton"));
        grab(QStringLiteral("feature_routeSettings_editing"));
        clickAt(find("saveFeatureButton"));
        // Stored exactly as typed, with the comma at the end; nothing is split or trimmed, unlike
        // the proxy page's bypass list.
        QTRY_COMPARE(preference("route_match_domains"),
                     QStringLiteral("*.corp.local, intranet.local,"));
        QTRY_VERIFY(!find("saveFeatureButton"));
        QCOMPARE(page->savedMatchText(), QStringLiteral("*.corp.local, intranet.local,"));
        // Enabling and saving together have produced exactly one toast.
        QTRY_COMPARE(shown().toasts, QStringList{text("functionEnableTip")});
        // The test sets no connection, and the save leaves no reload of the rules pending.
        QVERIFY(!app::SessionState::instance().rulesReloadNeeded().value());
    }

    // Disable then Enable shows the saved text again; the edit it replaced is not kept aside.
    void anUnsavedRouteEditGoesWithTheEditor() {
        setPreference("route_match_domains", QStringLiteral("saved.local"));
        open("/routeSettings", "featurePage");
        auto *page = controller<RouteSettingsController>();
        clickAt(find("enableFeatureButton"));
        QTRY_VERIFY(find("routeMatchSection"));
        find("routeMatchSectionArea")->setProperty("text", QStringLiteral("unsaved.local"));
        // The button shows that the page has taken the edit as unsaved before the feature is
        // switched off.
        QTRY_VERIFY(find("saveFeatureButton"));

        // The tap lands once the save button has come in and the title bar stands still; a tap
        // that came too early is given again.
        QTRY_VERIFY_WITH_TIMEOUT(
            (find("disableFeatureAction") ? clickAt(find("disableFeatureAction")) : void(),
             QTest::qWait(200), !find("routeMatchSection")),
            10000);
        QTRY_VERIFY(find("enableFeatureButton"));
        clickAt(find("enableFeatureButton"));
        QTRY_VERIFY(find("routeMatchSection"));
        QCOMPARE(find("routeMatchSectionArea")->property("text").toString(),
                 QStringLiteral("saved.local"));
        // The controller's working text is checked besides the field, so the dropped edit does not
        // survive behind the editor.
        QCOMPARE(page->matchText(), QStringLiteral("saved.local"));
        QVERIFY(!find("saveFeatureButton"));
        grab(QStringLiteral("feature_routeSettings_reenabled"));
    }

    void theProxyEditorStartsFromItsDefaults() {
        open("/proxyMode", "featurePage");
        auto *page = controller<ProxyModeController>();
        QVERIFY(!page->isFeatureEnabled());
        grab(QStringLiteral("feature_proxyMode_off"));
        clickAt(find("enableFeatureButton"));
        QTRY_VERIFY(find("proxyMatchSection"));
        // With nothing stored, simple host names are excluded and the system route option is off.
        QVERIFY(find("excludeSimpleHostnamesRowSwitch")->property("value").toBool());
        QVERIFY(!find("notBeSystemRouteRowSwitch")->property("value").toBool());
        QVERIFY(!find("saveFeatureButton"));
        // Enabling alone already writes a configuration, before anything is edited.
        QTRY_VERIFY(!preference("proxy_mode_config").isEmpty());

        find("proxyBypassSectionArea")->setProperty("text", QStringLiteral(" a.local , ,b.local,"));
        QTRY_VERIFY(find("saveFeatureButton"));
        grab(QStringLiteral("feature_proxyMode_editing"));
        clickAt(find("saveFeatureButton"));
        // The button goes away with the save, so the configuration is read only after this.
        QTRY_VERIFY(!find("saveFeatureButton"));
        // The typed list is split at the commas, each part is trimmed and empty parts are dropped:
        // " a.local , ,b.local," leaves a.local and b.local.
        QCOMPARE(app::locations::loadProxyModeConfig().bypass_domains,
                 std::optional<QList<QString>>(
                     QList<QString>{QStringLiteral("a.local"), QStringLiteral("b.local")}));
    }
};

int main(int argc, char **argv) {
    // Comes before the application object, because Qt reads its environment variables while that
    // object is built.
    BackendFixture::prepareEnvironment();
    QGuiApplication app(argc, argv);
    // Declared after the application, so it is destroyed first and its window never outlives the
    // QGuiApplication.
    TestNetworkSettingsPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_networksettingspages.moc"
