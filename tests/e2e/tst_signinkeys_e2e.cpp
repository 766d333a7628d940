// The browser sign-in on the demo's desktop, where a window manager (IceWM) moves the keyboard
// focus between the windows: once the sign-in window has gone, the main window is active again
// and the two-factor dialog takes the digits a person types, whether the page's form was ended
// with Enter or with a click on its button, and whether the person first clicks a cell or not.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/walk.h"

#include <QTest>

using e2e::isDimmed;
using e2e::isPrimaryBlue;

namespace {

const QString signInWindowTitle = QStringLiteral("Sign in - Plimo X");

// A point of the main window's top corner, under every dialog's dimming.
constexpr QPoint cornerPoint(10, 10);
// The sign-in page's button fills the form's width; a point of its face left of its caption.
constexpr int signInButtonColumn = 60;

enum class FormEnd { enter, click };

// The grey face of the browser's plain button, on the page's white.
bool isButtonFace(QRgb colour) {
    const int red = qRed(colour);
    return red > 0xd8 && red < 0xf8 && qGreen(colour) == red && qBlue(colour) == red;
}

} // namespace

Q_DECLARE_METATYPE(FormEnd)

class TestSignInKeysEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        E2E_SET_UP_WALK(m_walk,
                        {.storedSession = false, .geoIpDatabase = false, .windowManager = true});
    }

    void cleanupTestCase() { m_walk.tearDown(); }

    void theTwoFactorDialogTakesTheTypedDigits_data() {
        QTest::addColumn<FormEnd>("formEnd");
        QTest::addColumn<bool>("clickCellFirst");
        QTest::newRow("form ended with Enter") << FormEnd::enter << false;
        QTest::newRow("form's button clicked") << FormEnd::click << false;
        QTest::newRow("Enter, then the first cell clicked") << FormEnd::enter << true;
        QTest::newRow("button clicked, then the first cell clicked") << FormEnd::click << true;
        QTest::newRow("Enter again") << FormEnd::enter << false;
        QTest::newRow("button clicked again") << FormEnd::click << false;
    }

    // Each sign-in starts signed out, in a new run of the program, as a new user's first does.
    void theTwoFactorDialogTakesTheTypedDigits() {
        QFETCH(FormEnd, formEnd);
        QFETCH(bool, clickCellFirst);
        startSignedOut();
        if (QTest::currentTestFailed())
            return;

        QVERIFY(m_window.click(e2e::connectButtonCentre));
        if (!m_agreed) {
            QTRY_VERIFY2_WITH_TIMEOUT(isPrimaryBlue(m_window.pixel(e2e::welcomeAgreePoint)),
                                      "the welcome agreement did not show", 10000);
            QVERIFY(m_window.click(e2e::welcomeAgreePoint));
            m_agreed = true;
        }
        e2e::XDisplay::Window signInWindow;
        awaitSignInPage(signInWindow);
        if (QTest::currentTestFailed())
            return;

        // The page puts the focus in the e-mail field, and the window manager the keys in the
        // window that has just opened.
        QTRY_VERIFY2_WITH_TIMEOUT(m_display.activeWindow() == signInWindow.id,
                                  "the sign-in window is not active", 10000);
        QVERIFY(m_window.typeIntoFocus(QString::fromLatin1(vendorsim::BackendServer::demoEmail)));
        QVERIFY(m_window.pressIntoFocus({QStringLiteral("Tab")}));
        QVERIFY(
            m_window.typeIntoFocus(QString::fromLatin1(vendorsim::BackendServer::demoPassword)));
        if (formEnd == FormEnd::enter) {
            QVERIFY(m_window.pressIntoFocus({QStringLiteral("Return")}));
        } else {
            const std::optional<QPoint> button = signInButton(signInWindow);
            QVERIFY2(button, "no sign-in button on the page");
            QVERIFY(m_window.clickOnScreen(signInWindow.geometry.topLeft() + *button));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!m_display.mappedWindowTitled(signInWindowTitle),
                                  "the sign-in window stayed open", 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(e2e::showsTwoFactorDialog(m_window),
                                  "the two-factor dialog did not show", 20000);
        // The dialog grows in for 150 ms; the window manager has had its say by then too.
        QVERIFY(m_window.waitUntilStill(5000));
        // The first cell shows that it has the keys.
        if (formEnd == FormEnd::enter && !clickCellFirst)
            QVERIFY(m_walk.screenshot(QStringLiteral("e2e-signinkeys-mfa.png")));

        if (clickCellFirst)
            QVERIFY(m_window.click(e2e::twoFactorFirstCellPoint));
        QVERIFY(m_window.typeIntoFocus(e2e::demoTwoFactorCode()));
        QTRY_VERIFY2_WITH_TIMEOUT(
            log().contains(" INFO MFA auth success"),
            qPrintable(QStringLiteral("the typed digits did not reach the cells (X's focus on "
                                      "0x%1, the active window 0x%2, the main window 0x%3)")
                           .arg(m_display.inputFocus(), 0, 16)
                           .arg(m_display.activeWindow(), 0, 16)
                           .arg(m_window.window(), 0, 16)),
            10000);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO signStateChanged, state:signIn"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!isDimmed(m_window.pixel(cornerPoint)), 10000);
    }

private:
    // The program started anew without a stored session (the agreement stays accepted).
    void startSignedOut() {
        if (m_window.process().state() != QProcess::NotRunning) {
            m_window.process().kill();
            QVERIFY(m_window.process().waitForFinished(10000));
            QFile::remove(
                m_walk.homePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core/userInfo.json")));
            QFile::remove(logPath());
        }
        E2E_START_TO_HOME(m_walk);
        QVERIFY(log().contains(" INFO signStateChanged, state:signOut"));
        QTRY_VERIFY_WITH_TIMEOUT(e2e::connectFace(m_window) == e2e::ConnectFace::idle, 10000);
        QVERIFY(m_window.waitUntilStill(10000));
    }

    // The sign-in window into `window`, once it shows and its page has drawn its form. The window
    // manager unmaps a new window for a moment as it puts it into its frame: the window is taken
    // from the one look that found the form.
    void awaitSignInPage(e2e::XDisplay::Window &window) {
        std::optional<e2e::XDisplay::Window> shown;
        // The browser's first start takes long on a busy machine.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         shown = m_display.mappedWindowTitled(signInWindowTitle);
                         return shown && signInButton(*shown);
                     },
                     90000),
                 shown ? "the sign-in page did not draw its form" : "no sign-in window");
        window = *shown;
    }

    // The middle of the page's sign-in button (window coordinates), found by its face.
    std::optional<QPoint> signInButton(const e2e::XDisplay::Window &window) {
        const QImage picture = m_display.grab(window.id, window.geometry.size());
        if (picture.isNull() || picture.width() <= signInButtonColumn)
            return std::nullopt;
        // The longest run of the face's grey down the column: the heading's letters hold a few
        // grey rows too.
        int top = -1;
        int height = 0;
        for (int y = 0, runTop = -1; y <= picture.height(); ++y) {
            if (y < picture.height() && isButtonFace(picture.pixel(signInButtonColumn, y))) {
                runTop = runTop < 0 ? y : runTop;
            } else if (runTop >= 0) {
                if (y - runTop > height) {
                    top = runTop;
                    height = y - runTop;
                }
                runTop = -1;
            }
        }
        if (height < 10)
            return std::nullopt;
        return QPoint(picture.width() / 2, top + height / 2);
    }

    [[nodiscard]] QByteArray log() const { return m_window.log(); }
    [[nodiscard]] QString logPath() const {
        return m_walk.homePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core/operation.log"));
    }

    e2e::Walk m_walk;
    e2e::XDisplay &m_display = m_walk.display();
    e2e::ProgramWindow &m_window = m_walk.window();
    bool m_agreed = false;
};

QTEST_GUILESS_MAIN(TestSignInKeysEndToEnd)
#include "tst_signinkeys_e2e.moc"
