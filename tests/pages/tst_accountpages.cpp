#include "tests/api/backendfixture.h"

#include "app/account/install.h"
#include "app/api/models/records.h"
#include "app/connection/connectionhooks.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/rootview.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/localization/applocale.h"
#include "app/localization/translator.h"
#include "app/pages/account/install.h"
#include "app/pages/account/minecontroller.h"
#include "tests/frame/viewtestenv.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_AccountPlugin)

using nlohmann::ordered_json;

namespace {

vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

int requestsEndingWith(const QString &suffix) {
    int count = 0;
    for (const auto &entry : server().journal())
        count += entry.path.endsWith(suffix);
    return count;
}

const QString unreadQuery = QStringLiteral("/workTicket/unread/query");

// The stand-in's account signed in locally, with that session token.
void signInAs(const char *email, const char *token) {
    app::AccountInfo info =
        app::accountInfoFromJson(server().accounts().at(QString::fromLatin1(email)).info);
    info.token = QString::fromLatin1(token);
    app::UserStore::instance().currentAccount() = app::AccountRecord(app::toJson(info));
    app::SessionState::instance().signState() = app::SignState::signIn();
}

app::CompanyConfigRecord companyConfig(bool enabled) {
    ordered_json json = server().companyConfig();
    json["companyEnabled"] = enabled;
    return app::CompanyConfigRecord(json);
}

} // namespace

class TestAccountPages : public QObject {
    Q_OBJECT

    viewtest::ViewWindow m_window;
    int m_webSignIns = 0;

    QQuickItem *find(const char *objectName) const { return m_window.find(objectName, true); }
    QImage grab(const QString &name) { return m_window.grab(name); }
    void clickAt(QQuickItem *item) {
        QVERIFY(item);
        m_window.clickAt(item);
    }
    app::MainController *mainController() {
        return app::ControllerRegistry::instance().find<app::MainController>();
    }
    void showMinePage() {
        mainController()->selectTab(1);
        QTRY_VERIFY(find("minePage"));
    }
    QString cardText() const { return find("mineUserCardText")->property("text").toString(); }
    // The visible menu rows, top to bottom.
    QStringList shownRows() const {
        QList<QQuickItem *> rows;
        for (const char *name : {"mineInternetTestRow", "mineAppOptimizationRow", "mineFeedbackRow",
                                 "mineSettingsRow", "mineAboutRow"}) {
            if (QQuickItem *row = find(name))
                rows.append(row);
        }
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        QStringList names;
        for (QQuickItem *row : rows)
            names << row->objectName();
        return names;
    }

private Q_SLOTS:
    void initTestCase() {
        (void)BackendFixture::instance();
        QCoro::waitFor(app::loadPreferenceStore());
        app::account::install();
        app::accountpages::install();
        app::frameHooks().mainPageStart = {};
        app::SessionState::instance().listenSessionState();
        app::connection::connectionHooks().startWebSignIn = [this] { ++m_webSignIns; };
        app::appTranslator().setCurrentLocale(
            app::AppLocale(QStringLiteral("en"), QStringLiteral("US")));
        app::frameHooks().translate = [](const QString &key) {
            return app::appTranslator().translateKey(key);
        };
        const QString error =
            m_window.open(QUrl(QStringLiteral("qrc:/qt/qml/App/Frame/qml/AppRootView.qml")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCoro::waitFor(app::AppRootView::instance().build());
        QTRY_VERIFY(find("bottomNavigation"));
    }

    void cleanupTestCase() {
        app::DialogService::instance().reset();
        app::Navigator::instance().reset();
        m_window.close();
    }

    void init() {
        m_webSignIns = 0;
        server().clearFaults();
        server().clearJournal();
        app::SessionState &session = app::SessionState::instance();
        session.connectionState() = app::ConnectionState(app::ConnectionState::disconnected);
        session.hasUnreadTicketReply() = false;
    }

    void cleanup() {
        app::DialogService::instance().reset();
        app::Navigator::instance().popUntilRoute(app::isMainRoute);
        mainController()->state()->setTabIndex(0);
        app::SessionState::instance().signState() = app::SignState::signOut();
        QTRY_VERIFY(!app::UserStore::instance().currentAccount().value());
        app::UserStore::instance().companyConfig() = std::nullopt;
        for (auto &[email, account] : server().accounts())
            account.hasUnreadReply = false;
    }

    // ---- The settings tab ----

    void theSignedOutPageAsksForASignInAndOpensNothing_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("signOut") << QStringLiteral("signOut");
        QTest::newRow("offLine") << QStringLiteral("offLine");
    }
    void theSignedOutPageAsksForASignInAndOpensNothing() {
        QFETCH(QString, state);
        app::SessionState::instance().signState() = state == QLatin1String("offLine")
                                                        ? app::SignState::offLine()
                                                        : app::SignState::signOut();
        app::DialogService::instance().reset();
        showMinePage();
        QCOMPARE(cardText(), QStringLiteral("Please sign in"));
        QCOMPARE(shownRows(),
                 QStringList({QStringLiteral("mineInternetTestRow"),
                              QStringLiteral("mineSettingsRow"), QStringLiteral("mineAboutRow")}));
        if (state == QLatin1String("signOut"))
            grab(QStringLiteral("mine_signed_out"));

        clickAt(find("mineInternetTestRow"));
        QTRY_COMPARE(m_webSignIns, 1);
        clickAt(find("mineUserCard"));
        QTRY_COMPARE(m_webSignIns, 2);
        QTest::qWait(100);
        QCOMPARE(app::Navigator::instance().depth(), 1);
        // Signed out, an entry is not followed by the unread query.
        clickAt(find("mineAboutRow"));
        QTest::qWait(200);
        QCOMPARE(requestsEndingWith(unreadQuery), 0);
    }

    void aConsumerSeesTheirEmailAndTheFeedbackEntry_data() {
        QTest::addColumn<bool>("withConfig");
        QTest::newRow("no company settings") << false;
        QTest::newRow("company disabled") << true;
    }
    void aConsumerSeesTheirEmailAndTheFeedbackEntry() {
        QFETCH(bool, withConfig);
        signInAs(vendorsim::BackendServer::demoEmail, vendorsim::BackendServer::demoToken);
        if (withConfig)
            app::UserStore::instance().companyConfig() = companyConfig(false);
        showMinePage();
        QTRY_COMPARE(cardText(), QString::fromLatin1(vendorsim::BackendServer::demoEmail));
        QCOMPARE(
            shownRows(),
            QStringList({QStringLiteral("mineInternetTestRow"), QStringLiteral("mineFeedbackRow"),
                         QStringLiteral("mineSettingsRow"), QStringLiteral("mineAboutRow")}));
        QVERIFY(!find("mineUnreadDot"));
        // Selecting the tab refreshed the account and the unread flag.
        QTRY_COMPARE(requestsEndingWith(unreadQuery), 1);
        QTRY_COMPARE(requestsEndingWith(QStringLiteral("/c-end/user-info")), 1);
        if (!withConfig)
            grab(QStringLiteral("mine_consumer"));
    }

    void aBusinessAccountHasTheApplicationOptimizationEntry() {
        signInAs(vendorsim::BackendServer::businessEmail, vendorsim::BackendServer::businessToken);
        app::UserStore::instance().companyConfig() = companyConfig(true);
        showMinePage();
        QTRY_COMPARE(cardText(), QString::fromLatin1(vendorsim::BackendServer::businessEmail));
        QCOMPARE(shownRows(),
                 QStringList({QStringLiteral("mineInternetTestRow"),
                              QStringLiteral("mineAppOptimizationRow"),
                              QStringLiteral("mineFeedbackRow"), QStringLiteral("mineSettingsRow"),
                              QStringLiteral("mineAboutRow")}));
        grab(QStringLiteral("mine_business"));
        // A new company setting takes the entry away again.
        app::UserStore::instance().companyConfig() = companyConfig(false);
        QTRY_VERIFY(!find("mineAppOptimizationRow"));
    }

    // Only a running connection stops the entry; while connecting it goes through (the route's
    // return is followed by the unread query).
    void theApplicationOptimizationEntryNeedsAStoppedConnection_data() {
        QTest::addColumn<int>("connection");
        QTest::addColumn<bool>("refused");
        QTest::newRow("connected") << int(app::ConnectionState::connected) << true;
        QTest::newRow("connecting") << int(app::ConnectionState::connecting) << false;
        QTest::newRow("disconnected") << int(app::ConnectionState::disconnected) << false;
    }
    void theApplicationOptimizationEntryNeedsAStoppedConnection() {
        QFETCH(int, connection);
        QFETCH(bool, refused);
        signInAs(vendorsim::BackendServer::businessEmail, vendorsim::BackendServer::businessToken);
        app::UserStore::instance().companyConfig() = companyConfig(true);
        showMinePage();
        QTRY_COMPARE(requestsEndingWith(unreadQuery), 1);
        app::SessionState::instance().connectionState() = app::ConnectionState(connection);
        clickAt(find("mineAppOptimizationRow"));
        if (refused) {
            QTRY_COMPARE(app::DialogService::instance().toastMessage(),
                         QStringLiteral("Please stop connecting"));
            QTest::qWait(200);
            QCOMPARE(requestsEndingWith(unreadQuery), 1);
        } else {
            QTRY_COMPARE(requestsEndingWith(unreadQuery), 2);
            QVERIFY(!app::DialogService::instance().isToastVisible());
        }
        QCOMPARE(m_webSignIns, 0);
    }

    void theUnreadDotMarksTheFeedbackEntryAndFollowsTheFlag() {
        signInAs(vendorsim::BackendServer::demoEmail, vendorsim::BackendServer::demoToken);
        showMinePage();
        QTRY_COMPARE(requestsEndingWith(unreadQuery), 1);
        QVERIFY(!find("mineUnreadDot"));
        app::SessionState::instance().hasUnreadTicketReply() = true;
        QTRY_VERIFY(find("mineUnreadDot"));
        QVERIFY(find("mineFeedbackRow")->isAncestorOf(find("mineUnreadDot")));
        grab(QStringLiteral("mine_unread_dot"));

        // Returning from any entry asks again: support's answer read meanwhile clears the dot,
        // a new one brings it back.
        clickAt(find("mineSettingsRow"));
        QTRY_COMPARE(requestsEndingWith(unreadQuery), 2);
        QTRY_VERIFY(!find("mineUnreadDot"));
        server()
            .accounts()
            .at(QString::fromLatin1(vendorsim::BackendServer::demoEmail))
            .hasUnreadReply = true;
        clickAt(find("mineAboutRow"));
        QTRY_COMPARE(requestsEndingWith(unreadQuery), 3);
        QTRY_VERIFY(find("mineUnreadDot"));
    }

    void theAboutEntryShowsTheVersion() {
        showMinePage();
        auto *mine = app::ControllerRegistry::instance().find<app::accountpages::MineController>();
        QTRY_VERIFY(!mine->state()->version().isEmpty());
        QTRY_COMPARE(find("mineAboutRow")->findChildren<QQuickItem *>().size() > 0, true);
        QString shown;
        for (QQuickItem *item : find("mineAboutRow")->findChildren<QQuickItem *>()) {
            if (item->property("text").toString().startsWith(QStringLiteral("version: ")))
                shown = item->property("text").toString();
        }
        QCOMPARE(shown, QStringLiteral("version: ") + mine->state()->version());
    }

    void anAccountWithoutEmailShowsAnEmptyCard() {
        signInAs(vendorsim::BackendServer::demoEmail, vendorsim::BackendServer::demoToken);
        showMinePage();
        QTRY_COMPARE(requestsEndingWith(QStringLiteral("/c-end/user-info")), 1);
        QTRY_COMPARE(cardText(), QString::fromLatin1(vendorsim::BackendServer::demoEmail));
        app::UserStore::instance().currentAccount().editSilently([](auto &account) {
            ordered_json json = account->json();
            json.erase("email");
            account = app::AccountRecord(json);
        });
        app::UserStore::instance().currentAccount().refresh();
        QTRY_COMPARE(cardText(), QString());
    }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QGuiApplication application(argc, argv);
    TestAccountPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accountpages.moc"
