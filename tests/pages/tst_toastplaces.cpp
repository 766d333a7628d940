// A toast answers what the user just did: through the real root view, with the pages' own flows
// against the backend stand-in, each toast stands clear of the field, the button and the error
// line it answers (screenshots land in screenshots/ beside the program).
#include "tests/locations/locationstestenv.h"
#include "tests/pages/pagestestenv.h"

#include "app/account/install.h"
#include "app/api/models/records.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/frame/dialogservice.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/locations/locationhooks.h"
#include "app/pages/account/install.h"
#include "app/pages/settings/install.h"
#include "app/pages/support/install.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_ConnectionPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_AccountPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SupportPlugin)

namespace {

vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

QRectF sceneRect(const QQuickItem *item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QString describe(const QRectF &rect) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

} // namespace

class TestToastPlaces : public QObject {
    Q_OBJECT

    pagestest::RootViewWindow m_window;

    QQuickItem *find(const char *objectName) const { return m_window.find(objectName, true); }
    void clickAt(QQuickItem *item) {
        QVERIFY(item);
        m_window.clickAt(item);
    }
    // Focuses the field and types, key by key.
    void typeInto(const char *input, const QString &text) {
        clickAt(find(input));
        for (const QChar c : text)
            QTest::keyClick(m_window.view.get(), c.toLatin1());
    }
    bool settled() const {
        QQuickItem *stack = find("pageStack");
        return stack && !stack->property("busy").toBool();
    }
    void openPage(const char *route, const char *pageName) {
        app::Navigator::instance().open(QString::fromLatin1(route));
        QTRY_VERIFY(find(pageName) && settled());
        QTest::qWait(200);
    }

    // The toast with `message` is on the window, pictured as `shot`, and meets none of `controls`.
    void verifyToastClearOf(const QString &message, const QString &shot,
                            std::initializer_list<const char *> controls) {
        QTRY_COMPARE(app::DialogService::instance().toastMessage(), message);
        QTRY_VERIFY(find("toast"));
        QQuickItem *toast = find("toast");
        (void)m_window.grab(shot);
        const QRectF box = sceneRect(toast);
        QVERIFY(QRectF(0, 0, m_window.view->width(), m_window.view->height()).contains(box));
        for (const char *name : controls) {
            QQuickItem *control = find(name);
            QVERIFY2(control, name);
            const QRectF covered = sceneRect(control);
            QVERIFY2(
                !box.intersects(covered),
                qPrintable(QStringLiteral("toast %1 over %2 %3")
                               .arg(describe(box), QString::fromLatin1(name), describe(covered))));
        }
    }

private Q_SLOTS:
    void initTestCase() {
        locationstest::setUpServices();
        // The services' toasts reach the window, as the program shows them.
        const auto toast = [](const QString &text) { app::DialogHelper::showToast(text); };
        app::locations::locationHooks().showToast = toast;
        app::diagnostics::diagnosticsHooks().showToast = toast;
        app::account::install();
        app::accountpages::install();
        app::settingspages::install();
        app::support::install();
        const QString failure = m_window.openRootView();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase() {
        app::DialogService::instance().setDelayScheduler({});
        m_window.closeRootView();
    }

    void init() {
        locationstest::resetServices();
        // Each toast stays until the next one, so that it can be pictured where it stands.
        app::DialogService::instance().setDelayScheduler(
            [](int, QObject *, std::function<void()>) {});
    }

    void cleanup() {
        pagestest::RootViewWindow::backToMainPage();
        QTRY_COMPARE(app::Navigator::instance().depth(), 1);
        app::UserStore::instance().currentAccount() = std::nullopt;
        QTest::qWait(300);
    }

    // The backend refuses the current password: the toast leaves the form's Confirm in view.
    void theRefusedPasswordChangeLeavesConfirmInView() {
        const QString token = QStringLiteral("toast-change-refused");
        server().addSessionToken(token, QString::fromLatin1(vendorsim::BackendServer::demoEmail));
        app::AccountInfo info = app::accountInfoFromJson(
            server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail)).info);
        info.token = token;
        app::UserStore::instance().currentAccount() = app::AccountRecord(app::toJson(info));
        app::SessionState::instance().signState() = app::SignState::signIn();
        openPage(app::routes::changePassword, "changePasswordPage");
        typeInto("oldPasswordInput", QStringLiteral("not-the-password-1"));
        typeInto("newPasswordInput", QStringLiteral("fresh-pass-2"));
        typeInto("confirmPasswordInput", QStringLiteral("fresh-pass-2"));
        QTRY_VERIFY(find("passwordConfirmButton")->isEnabled());
        clickAt(find("passwordConfirmButton"));
        verifyToastClearOf(QStringLiteral("The current password is incorrect"),
                           QStringLiteral("toast_change_password_refused"),
                           {"passwordConfirmButton", "confirmPasswordField"});
    }

    // A refused DNS address stays in the dialog, readable beside its toast.
    void theRefusedDnsAddressStaysReadable() {
        openPage(app::routes::dnsSettings, "dnsSettingsPage");
        clickAt(find("customDnsRow"));
        QTRY_VERIFY(find("addDnsButton"));
        clickAt(find("addDnsButton"));
        QTRY_VERIFY(find("addDnsDialog"));
        QTest::qWait(200);
        typeInto("addDnsField", QStringLiteral("999.1.1.1"));
        clickAt(find("addDnsConfirmButton"));
        verifyToastClearOf(app::translateKey(QStringLiteral("invalidDns")),
                           QStringLiteral("toast_dns_address_refused"),
                           {"addDnsField", "addDnsConfirmButton"});
        QCOMPARE(find("addDnsField")->property("text").toString(), QStringLiteral("999.1.1.1"));
    }

    // Submit on an empty problem report: the toast leaves the button and the text field free.
    void anEmptyReportLeavesSubmitInView() {
        locationstest::signIn();
        openPage(app::routes::reportProblem, "reportProblemPage");
        clickAt(find("submitReportButton"));
        verifyToastClearOf(QStringLiteral("Please input your suggestions or ideas"),
                           QStringLiteral("toast_add_feedback_empty"),
                           {"submitReportButton", "problemContentField"});
    }

    // The mailed code's toast leaves the sign-up form's error line and buttons readable.
    void theSentCodeLeavesTheSignUpErrorLineReadable() {
        openPage(app::routes::signUp, "signUpPage");
        typeInto("signUpEmailInput", QStringLiteral("toast@plimox.test"));
        QTRY_VERIFY(find("sendCodeButton")->isEnabled());
        clickAt(find("sendCodeButton"));
        verifyToastClearOf(QStringLiteral("Send verify code success"),
                           QStringLiteral("toast_sign_up_code_sent"),
                           {"signUpError", "sendCodeButton", "signUpButton"});
        QCOMPARE(find("signUpError")->property("text").toString(),
                 app::translateKey(QStringLiteral("verifyCodeEmpty")));
    }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QGuiApplication application(argc, argv);
    TestToastPlaces test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_toastplaces.moc"
