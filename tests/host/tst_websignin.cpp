/*
 * Runs the web sign-in window and the browser view in a real embedded browser against two local
 * HTTPS servers, one whose authority the settings trust and one whose authority they do not. A
 * test starts a call on the plug-in's channel, finds the window it opened among the application's
 * top-level widgets, acts on the page by script or by real key and mouse events, and then checks
 * the outcome of the call. The environment, the settings file and the browser preparation have to
 * be in place in a fixed order before the application and the first sign-in. All tests share the
 * engine, the servers, the list of launched links and the recorded log messages, and cleanup
 * closes leftover windows between them.
 */
#include "host/plugins/certificatetrust.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/webauthwindow.h"
#include "host/plugins/webbrowserwindow.h"
#include "host/plugins/websignin.h"

#include "engine/engine.h"

#include "platform/settingsfile.h"

#include "tests/fakes/channelcall.h"

#include "vendor-sim/backend/backendserver.h"
#include "vendor-sim/backend/testauthority.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <nlohmann/json.hpp>

using fakes::callFromApp;
using fakes::CallOutcome;
using fakes::startCallFromApp;

namespace {

const QString kChannel = QStringLiteral("webview_window");

// Every message the program logs while a sign-in runs. The browser logs from its own threads
// too.
QMutex g_messagesLock;
// Guarded by g_messagesLock. Tests read it through takeLoggedMessages and do not touch it
// directly.
QStringList g_messages;
// Stays null until qInstallMessageHandler has returned, and also if it reports no earlier handler,
// so recordMessage checks it before each use.
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    {
        // The lock covers only the append and is released before the previous handler runs. QMutex
        // is not recursive, so a handler that logged something itself while the lock was held
        // would block for good.
        const QMutexLocker lock(&g_messagesLock);
        g_messages << message;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Hands over the messages and leaves the list empty in one step under the lock. Called once at the
// start of a test and once at the end, it gives just the messages logged in between.
QStringList takeLoggedMessages() {
    const QMutexLocker lock(&g_messagesLock);
    return std::exchange(g_messages, {});
}

// The first sign-in window that has not ended.
host::WebAuthWindow *openWindow() {
    // A window that has given its answer can remain a top-level widget for a while until it is
    // deleted. Checking isFinished keeps the next test from picking up such a leftover.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<host::WebAuthWindow *>(widget);
        if (window && !window->isFinished())
            return window;
    }
    return nullptr;
}

// Counts finished windows too, unlike openWindow. A count of 0 therefore means that the windows
// are really deleted, which is why tests wait for it after the outcome has arrived.
template <typename Window = host::WebAuthWindow> int windowCount() {
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += qobject_cast<Window *>(widget) != nullptr ? 1 : 0;
    return count;
}

host::WebBrowserWindow *browserWindow() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<host::WebBrowserWindow *>(widget))
            return window;
    }
    return nullptr;
}

// screenshots/<name>.png beside the test program.
QString screenshotPath(const QString &name) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder + u'/' + name + QStringLiteral(".png");
}

// Turns the asynchronous script call into a waiting one that runs the event loop for up to ten
// seconds. An invalid QVariant comes back on a time-out, so callers convert it and get false or an
// empty text.
QVariant runScript(QWebEnginePage *page, const QString &script) {
    // Shared with the callback, which may still be called after the wait has been given up; a
    // local variable would be gone by then. The optional tells "no answer yet" from a script whose
    // answer is itself an invalid value.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant &value) { *result = value; });
    if (!QTest::qWaitFor([&result] { return result->has_value(); }, 10000))
        return {};
    return **result;
}

// Waits until the page shows the stand-in's sign-in form.
bool waitForForm(QWebEnginePage *page) {
    // Asks again and again, because the page may still be blank or loading. Until the form is
    // there the script finds no such element and answers false, so no load signal has to be
    // caught.
    return QTest::qWaitFor(
        [page] {
            return runScript(page, QStringLiteral("document.getElementById('email') !== null"))
                .toBool();
        },
        30000);
}

// A timeoutMs of 0 leaves the key out of the map, so the plug-in falls back on its own limit; it
// does not ask for a limit of zero.
QVariantMap signInArguments(const QString &url, int timeoutMs = 0) {
    QVariantMap arguments{{QStringLiteral("url"), url},
                          {QStringLiteral("callbackUrlScheme"), QStringLiteral("vantoqor")}};
    if (timeoutMs != 0)
        arguments.insert(QStringLiteral("timeoutMs"), timeoutMs);
    return arguments;
}

} // namespace

// The windows of the webview-window plug-in, a real embedded browser on the backend stand-in's
// pages over HTTPS: the web sign-in window and the browser view.
class TestWebSignIn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this after each test function and after each row of a data-driven one.
    void cleanup();
    void submittingTheFormAnswersTheCallback();
    void aScriptedNavigationIsTakenWithItsEncoding();
    void aSecondSignInIsBusyAndClosingTheWindowCancels();
    void escapeClosesTheWindows();
    void theTimeOutClosesTheWindow();
    void anUntrustedCertificateNeverLoadsThePage();
    void linksForANewWindowGoToTheBrowser();
    void badArgumentsOpenNoWindow_data();
    void badArgumentsOpenNoWindow();
    void serverChainsAreCheckedAgainstTheAuthorities();
    void theBrowserViewShowsThePageInOneWindow();
    void theBrowserViewShowsOnlyWebPages_data();
    void theBrowserViewShowsOnlyWebPages();

public Q_SLOTS:
    // A slot, because QDesktopServices finds its handler by name through the meta-object system.
    // It only notes the address, so no browser is started.
    void recordLaunch(const QUrl &url) { m_launched << url; }

private:
    // Returns at once. The outcome is shared with the pending call and is filled in while the test
    // runs the event loop.
    std::shared_ptr<CallOutcome> startSignIn(const QString &url, int timeoutMs = 0);

    QTemporaryDir m_dir;
    // Only the certificate of m_trusted goes into the settings; m_untrusted is just as well formed
    // but unknown to the program.
    vendorsim::TestAuthority m_trusted;
    vendorsim::TestAuthority m_untrusted;
    std::unique_ptr<vendorsim::BackendServer> m_server;
    std::unique_ptr<vendorsim::BackendServer> m_untrustedServer;
    std::unique_ptr<engine::Engine> m_engine;
    // Shared by the tests, so one that looks at it clears it first.
    QList<QUrl> m_launched;
};

void TestWebSignIn::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_trusted = vendorsim::TestAuthority::create(m_dir.filePath(QStringLiteral("trusted")));
    // Given a name of its own, so that the two authorities differ in their subject as well as in
    // their keys.
    m_untrusted = vendorsim::TestAuthority::create(m_dir.filePath(QStringLiteral("untrusted")),
                                                   QStringLiteral("Unknown Authority"));
    const QString settingsPath = m_dir.filePath(QStringLiteral("settings.json"));
    QFile settings(settingsPath);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    nlohmann::ordered_json overrides = nlohmann::ordered_json::object();
    overrides["hostWindowClassName"] = "PlimoXTestWindow";
    // This entry is what makes the first server acceptable to the browser windows. Without it both
    // servers would be refused alike.
    overrides["extraCaCertificates"] = m_trusted.caCertificatePath.toStdString();
    settings.write(QByteArray::fromStdString(overrides.dump()));
    // Closing writes the buffered text to disk; the settings are read from the file a few lines
    // below.
    settings.close();
    // Read on first use, which is the first sign-in below.
    qputenv("PLIMOX_SETTINGS", settingsPath.toUtf8());

    // The first use in this program, made only now that the file is complete and PLIMOX_SETTINGS
    // names it.
    const platform::SettingsFile &values = platform::SettingsFile::instance();
    auto serve = [&values](const vendorsim::TestAuthority &authority) {
        vendorsim::BackendServer::Options options;
        options.certificatePath = authority.serverCertificatePath;
        options.privateKeyPath = authority.serverKeyPath;
        // Taken from the program's settings instead of being written out here, so that the server
        // and the program use the same values.
        options.aesKey = values.string("aesKey").toUtf8();
        options.aesIv = values.string("aesIv").toUtf8();
        return std::make_unique<vendorsim::BackendServer>(options);
    };
    m_server = serve(m_trusted);
    m_untrustedServer = serve(m_untrusted);
    QVERIFY2(m_server->listen(), qPrintable(m_server->errorString()));
    QVERIFY2(m_untrustedServer->listen(), qPrintable(m_untrustedServer->errorString()));

    // An engine with an empty project, without application or window. Just the one plug-in under
    // test is registered on it, and that is enough to answer calls on its channel.
    m_engine = std::make_unique<engine::Engine>(engine::EngineProject{});
    host::registerWebviewWindowPlugin(
        m_engine->registrarForPlugin(QStringLiteral("WebviewWindowPlugin")));
    // Without this, a link passed on by the sign-in window would open in the real browser of
    // whoever runs the test.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "recordLaunch");
    // Installed last, so the messages of the set-up above are not recorded.
    g_previousHandler = qInstallMessageHandler(recordMessage);
}

void TestWebSignIn::cleanupTestCase() {
    qInstallMessageHandler(g_previousHandler);
    // The handler refers to this object, so it is taken away before the object ends.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    m_engine.reset();
}

void TestWebSignIn::cleanup() {
    // A failed test leaves no window behind for the next one.
    if (host::WebAuthWindow *window = openWindow())
        window->close();
    if (host::WebBrowserWindow *window = browserWindow())
        window->close();
    // Closing only begins the end of a window, and its deletion needs the event loop. Waiting for
    // both counts keeps a slow window from being counted by the next test, or from making its
    // sign-in busy.
    QTRY_COMPARE_WITH_TIMEOUT(windowCount(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(windowCount<host::WebBrowserWindow>(), 0, 10000);
}

// A sign-in is answered only when its window ends. Waiting for the answer here, as callFromApp
// does, would leave no chance to work with the window.
std::shared_ptr<CallOutcome> TestWebSignIn::startSignIn(const QString &url, int timeoutMs) {
    return startCallFromApp(kChannel, QStringLiteral("authenticate"),
                            signInArguments(url, timeoutMs));
}

void TestWebSignIn::submittingTheFormAnswersTheCallback() {
    (void)takeLoggedMessages();
    auto outcome = startSignIn(m_server->clientSignInAddress());
    host::WebAuthWindow *window = nullptr;
    // The assignment sits inside the macro because the expression is evaluated anew on each try;
    // window holds the last result.
    QTRY_VERIFY_WITH_TIMEOUT((window = openWindow()) != nullptr, 10000);
    QVERIFY(window->isVisible());
    QVERIFY(!window->windowTitle().isEmpty());
    // The limit that applies when the call names none: 300000 ms, or five minutes.
    QCOMPARE(window->timeout(), std::chrono::milliseconds(300000));
    QVERIFY(waitForForm(window->page()));
    // A person types the e-mail at once: the field has the focus.
    QCOMPARE(runScript(window->page(), QStringLiteral("document.activeElement.id")).toString(),
             QStringLiteral("email"));

    // Both values go in through one arg call. With two calls in a row, a percent sign followed by
    // a digit in the first value would be taken as a place for the second.
    runScript(window->page(), QStringLiteral("document.getElementById('email').value = '%1';"
                                             "document.getElementById('password').value = '%2';"
                                             "document.getElementById('signInForm').submit();")
                                  .arg(QLatin1String(vendorsim::BackendServer::demoEmail),
                                       QLatin1String(vendorsim::BackendServer::demoPassword)));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30000);
    QCOMPARE(outcome->error, QString());
    const QString callback = outcome->value.toString();
    // Anchored at both ends, so the whole address has to match, with nothing in front or behind.
    // The token is exactly 32 lower-case hexadecimal digits, and the group keeps it for the search
    // through the log.
    const QRegularExpression expected(
        QStringLiteral("^vantoqor://auth/callback\\?token=([0-9a-f]{32})&type=h5$"));
    const QRegularExpressionMatch match = expected.match(callback);
    QVERIFY2(match.hasMatch(), qPrintable(callback));
    // The answer comes before the window is gone, so this is a wait of its own.
    QTRY_COMPARE_WITH_TIMEOUT(windowCount(), 0, 10000);

    // The form reached the stand-in; the token it answered was logged nowhere.
    const auto &journal = m_server->journal();
    QVERIFY(std::any_of(journal.begin(), journal.end(), [](const vendorsim::JournalEntry &entry) {
        return entry.method == "POST" && entry.path == QLatin1String("/auth/sign-in");
    }));
    // Searches what was logged since the start of the test, including messages from the browser's
    // threads. The token is new to this sign-in, so a hit could only come from it.
    for (const QString &message : takeLoggedMessages())
        QVERIFY2(!message.contains(match.captured(1)), qPrintable(message));

    // The profile was off the record: no cookie, cache or storage was written anywhere.
    for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        // The main function points these variables at new, empty folders. A single file in them,
        // hidden or nested, is therefore something this program wrote.
        QDirIterator files(qEnvironmentVariable(name), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
    }
}

void TestWebSignIn::aScriptedNavigationIsTakenWithItsEncoding() {
    auto outcome = startSignIn(m_server->clientSignInAddress());
    host::WebAuthWindow *window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((window = openWindow()) != nullptr, 10000);
    QVERIFY(waitForForm(window->page()));
    // The escapes stand for +, / and =, so the decoded token would be a+b/=. The answer has to
    // carry them as they are: a bare + is often read back as a space, and a bare = could be taken
    // for a separator.
    const QString callback = QStringLiteral("vantoqor://auth/callback?token=a%2Bb%2F%3D&type=h5");
    // Leaves the page by script, not by a form, so the callback has to be caught on this path as
    // well. A single arg call leaves the %2 in "%2B" alone.
    runScript(window->page(), QStringLiteral("location.href = '%1';").arg(callback));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30000);
    QCOMPARE(outcome->error, QString());
    QCOMPARE(outcome->value.toString(), callback);
}

void TestWebSignIn::aSecondSignInIsBusyAndClosingTheWindowCancels() {
    auto first = startSignIn(m_server->clientSignInAddress());
    host::WebAuthWindow *window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((window = openWindow()) != nullptr, 10000);

    // This call can be waited for, since a refusal opens no window and is answered at once.
    QCOMPARE(callFromApp(kChannel, QStringLiteral("authenticate"),
                         signInArguments(m_server->clientSignInAddress()))
                 .error,
             QStringLiteral("busy"));
    QCOMPARE(windowCount(), 1);
    // The refused call must not end or replace the sign-in that is already running.
    QVERIFY(!first->finished);

    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(first->finished, 10000);
    QCOMPARE(first->error, QStringLiteral("canceled"));
    QTRY_COMPARE_WITH_TIMEOUT(windowCount(), 0, 10000);
}

// Without a window manager the windows have no title bar: Escape, typed while the page holds the
// keys, is the close button.
void TestWebSignIn::escapeClosesTheWindows() {
    auto outcome = startSignIn(m_server->clientSignInAddress());
    host::WebAuthWindow *window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((window = openWindow()) != nullptr, 10000);
    QVERIFY(waitForForm(window->page()));
    // Key events go to the active window. Without this wait the key could be sent before the
    // window has the focus and be lost.
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(runScript(window->page(), QStringLiteral("document.activeElement.id")).toString(),
             QStringLiteral("email"));
    // Sent to the window and not to a widget, so that it takes the normal path to whatever has the
    // focus, here the web page. The page's field is checked just before to make sure of that.
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 10000);
    QCOMPARE(outcome->error, QStringLiteral("canceled"));
    QTRY_COMPARE_WITH_TIMEOUT(windowCount(), 0, 10000);

    QUrl repairPage = m_server->baseUrl();
    repairPage.setPath(QLatin1String(vendorsim::BackendServer::repairPagePath));
    QCOMPARE(callFromApp(kChannel, QStringLiteral("openBrowserView"),
                         QVariantMap{{QStringLiteral("url"), repairPage}}, 10000)
                 .error,
             QString());
    // No wait is needed: the call has been answered without an error, so the window already
    // exists.
    host::WebBrowserWindow *browser = browserWindow();
    QVERIFY(browser);
    QSignalSpy loaded(browser->page(), &QWebEnginePage::loadFinished);
    // Waits until the page has loaded, so that Escape is tried with a live page in the window and
    // not with an empty one.
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
    QVERIFY(QTest::qWaitForWindowActive(browser));
    QTest::keyClick(browser->windowHandle(), Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(windowCount<host::WebBrowserWindow>(), 0, 10000);
}

void TestWebSignIn::theTimeOutClosesTheWindow() {
    // The limit of 1500 ms may pass before the form has loaded, so this test does not wait for the
    // form.
    auto outcome = startSignIn(m_server->clientSignInAddress(), 1500);
    host::WebAuthWindow *window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((window = openWindow()) != nullptr, 10000);
    QCOMPARE(window->timeout(), std::chrono::milliseconds(1500));
    // Nothing closes the window here; only its own timer can end the call. The 20 seconds are an
    // upper bound for slow machines.
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 20000);
    // Told apart from "canceled", which is the answer when the user closes the window.
    QCOMPARE(outcome->error, QStringLiteral("timeout"));
    QTRY_COMPARE_WITH_TIMEOUT(windowCount(), 0, 10000);
}

void TestWebSignIn::anUntrustedCertificateNeverLoadsThePage() {
    // The journal is emptied so that an entry found below could only come from this sign-in.
    m_untrustedServer->clearJournal();
    auto outcome = startSignIn(m_untrustedServer->clientSignInAddress());
    host::WebAuthWindow *window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((window = openWindow()) != nullptr, 10000);
    // Attached as soon as the window is found, to catch the one loadFinished signal of the failed
    // load. Its argument is false when the page could not be loaded.
    QSignalSpy loaded(window->page(), &QWebEnginePage::loadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
    QCOMPARE(loaded.first().first().toBool(), false);
    // The handshake was refused before any request was sent.
    QVERIFY(m_untrustedServer->journal().isEmpty());
    // A failed load does not end the sign-in by itself. The window stays until the user closes it,
    // and the answer is then "canceled".
    QVERIFY(!outcome->finished);
    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 10000);
    QCOMPARE(outcome->error, QStringLiteral("canceled"));
}

void TestWebSignIn::linksForANewWindowGoToTheBrowser() {
    m_launched.clear();
    auto outcome = startSignIn(m_server->clientSignInAddress());
    host::WebAuthWindow *window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((window = openWindow()) != nullptr, 10000);
    QVERIFY(waitForForm(window->page()));
    // Only compared, never fetched, so nothing has to listen on that port.
    const QUrl terms(QStringLiteral("https://localhost:1/terms"));
    // Put first in the page and in large type, so the link can be seen without scrolling and is
    // easy to hit. The target _blank is what asks for a new window.
    runScript(window->page(),
              QStringLiteral("const link = document.createElement('a');"
                             "link.href = '%1'; link.target = '_blank'; link.id = 'terms';"
                             "link.textContent = 'Terms'; link.style.fontSize = '40px';"
                             "document.body.prepend(link);")
                  .arg(terms.toString()));
    // The page measures from its own upper left corner, which is also that of the input widget at
    // normal zoom. A box of [8, 8, 100, 46] gives the click point (57, 30).
    const QRect box = [&] {
        const QVariantList r =
            runScript(window->page(), QStringLiteral("(() => { const b = document.getElementById("
                                                     "'terms').getBoundingClientRect();"
                                                     "return [b.x, b.y, b.width, b.height]; })()"))
                .toList();
        // A script that failed or timed out gives no list of four numbers. The empty rectangle
        // then fails the check below, and no click goes to a meaningless place.
        return r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt())
                             : QRect();
    }();
    QVERIFY(box.isValid());
    // Clicked as a person would: the browser opens new windows only for a user's gesture.
    auto *view = window->findChild<QWebEngineView *>();
    QVERIFY(view && view->focusProxy());
    // The web view passes its input to an inner widget, its focus proxy. A click sent to the view
    // itself would not reach the page.
    QWidget *input = view->focusProxy();
    QTest::mouseClick(input, Qt::LeftButton, {}, box.center());
    // Compares the whole list, so a link that was passed on twice would fail too.
    QTRY_COMPARE_WITH_TIMEOUT(m_launched, QList<QUrl>{terms}, 10000);
    QCOMPARE(windowCount(), 1);
    // The sign-in goes on after the link has been opened. Its window is still there at this point
    // and is closed by cleanup.
    QVERIFY(!outcome->finished);
}

void TestWebSignIn::badArgumentsOpenNoWindow_data() {
    QTest::addColumn<QVariant>("arguments");
    const QString page = QStringLiteral("https://localhost:1/auth/sign-in");
    // Builds the map that authenticate expects, so that each row spoils just one of the two
    // entries. Port 1 in the addresses does no harm, since nothing should be loaded.
    auto args = [](const QString &url, const QString &scheme) {
        return QVariant(QVariantMap{{QStringLiteral("url"), url},
                                    {QStringLiteral("callbackUrlScheme"), scheme}});
    };
    // Refused even for localhost: the sign-in page has to come over HTTPS.
    QTest::newRow("plain http") << args(QStringLiteral("http://localhost:1/auth/sign-in"),
                                        QStringLiteral("vantoqor"));
    QTest::newRow("no url") << args(QString(), QStringLiteral("vantoqor"));
    QTest::newRow("a file") << args(QStringLiteral("file:///etc/hostname"),
                                    QStringLiteral("vantoqor"));
    // The address is good here, so the refusal can only be due to the scheme.
    QTest::newRow("unregistered scheme") << args(page, QStringLiteral("elsewhere"));
    QTest::newRow("no scheme") << args(page, QString());
    // The address as a bare text instead of a map: the shape of the arguments is checked as well
    // as their content.
    QTest::newRow("not a map") << QVariant(page);
}

void TestWebSignIn::badArgumentsOpenNoWindow() {
    QFETCH(QVariant, arguments);
    QCOMPARE(callFromApp(kChannel, QStringLiteral("authenticate"), arguments).error,
             QStringLiteral("badArguments"));
    // Read without waiting: the window must not have been created at all, not merely closed again.
    QCOMPARE(windowCount(), 0);
}

// Calls the check directly, without a browser or a server, which allows host names and chains that
// a real connection would hardly produce.
void TestWebSignIn::serverChainsAreCheckedAgainstTheAuthorities() {
    const QList<QSslCertificate> trusted = QSslCertificate::fromPath(m_trusted.caCertificatePath);
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(m_trusted.serverCertificatePath);
    const QList<QSslCertificate> foreign =
        QSslCertificate::fromPath(m_untrusted.serverCertificatePath);
    // An unreadable file gives an empty list. The refusals below would then pass for the wrong
    // reason, so all three lists are checked first.
    QVERIFY(!trusted.isEmpty() && !chain.isEmpty() && !foreign.isEmpty());
    // One certificate has to serve both loopback addresses and the name localhost.
    QVERIFY(host::isTrustedServerChain(chain, QStringLiteral("127.0.0.1"), trusted));
    QVERIFY(host::isTrustedServerChain(chain, QStringLiteral("localhost"), trusted));
    QVERIFY(host::isTrustedServerChain(chain, QStringLiteral("::1"), trusted));
    // Another name than the certificate's, an authority nobody trusts, the server's own
    // authority sent along but not configured, nothing at all.
    QVERIFY(!host::isTrustedServerChain(chain, QStringLiteral("127.0.0.2"), trusted));
    QVERIFY(!host::isTrustedServerChain(foreign, QStringLiteral("127.0.0.1"), trusted));
    // The chain is complete here, but the list of authorities is empty. What the server sends
    // along must not count as a reason to trust it.
    QVERIFY(!host::isTrustedServerChain(chain + trusted, QStringLiteral("127.0.0.1"), {}));
    QVERIFY(!host::isTrustedServerChain({}, QStringLiteral("127.0.0.1"), trusted));
}

void TestWebSignIn::theBrowserViewShowsThePageInOneWindow() {
    m_server->clearJournal();
    // Emptied here so that the later check speaks for this test alone.
    m_launched.clear();
    QUrl repairPage = m_server->baseUrl();
    repairPage.setPath(QLatin1String(vendorsim::BackendServer::repairPagePath));
    const CallOutcome opened = callFromApp(kChannel, QStringLiteral("openBrowserView"),
                                           QVariantMap{{QStringLiteral("url"), repairPage}}, 10000);
    QCOMPARE(opened.error, QString());
    QCOMPARE(opened.value, QVariant(true));
    host::WebBrowserWindow *window = browserWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    // The spy is made after the call has been answered, since there is no page to watch before
    // that.
    QSignalSpy loaded(window->page(), &QWebEnginePage::loadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
    QCOMPARE(loaded.first().first().toBool(), true);
    QCOMPARE(
        runScript(window->page(), QStringLiteral("document.getElementById('heading').textContent"))
            .toString(),
        QStringLiteral("Network repair"));
    // The title follows the page and may arrive a little after the load has finished, so it is
    // waited for.
    QTRY_COMPARE(window->windowTitle(), QStringLiteral("Plimo X network repair"));
    QVERIFY(std::any_of(m_server->journal().begin(), m_server->journal().end(),
                        [](const vendorsim::JournalEntry &entry) {
                            return entry.path ==
                                   QLatin1String(vendorsim::BackendServer::repairPagePath);
                        }));
    // A finished load does not mean that the page has been painted. The short wait gives it time
    // to appear before the picture is taken.
    QTest::qWait(300);
    QVERIFY(window->grab().save(screenshotPath(QStringLiteral("browser_view_repair_page"))));
    // Nothing went to the user's browser, and no sign-in window opened.
    QVERIFY(m_launched.isEmpty());
    QCOMPARE(windowCount(), 0);

    // Another page shows in the same window.
    QUrl trace = m_server->baseUrl();
    trace.setPath(QStringLiteral("/cdn-cgi/trace"));
    // Drops the signal of the first page; otherwise the wait below would end at once, before the
    // second page has loaded.
    loaded.clear();
    QCOMPARE(callFromApp(kChannel, QStringLiteral("openBrowserView"),
                         QVariantMap{{QStringLiteral("url"), trace}}, 10000)
                 .error,
             QString());
    QCOMPARE(windowCount<host::WebBrowserWindow>(), 1);
    // The same object, not merely one window again: a plug-in that closed the old window and
    // opened another would fail here.
    QCOMPARE(browserWindow(), window);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
    QCOMPARE(window->page()->url(), trace);

    // Closing the window lets it go; the next page opens a new one.
    window->close();
    QTRY_COMPARE_WITH_TIMEOUT(windowCount<host::WebBrowserWindow>(), 0, 10000);
}

void TestWebSignIn::theBrowserViewShowsOnlyWebPages_data() {
    QTest::addColumn<QVariant>("arguments");
    auto page = [](const QString &url) {
        return QVariant(QVariantMap{{QStringLiteral("url"), url}});
    };
    QTest::newRow("plain http") << page(QStringLiteral("http://127.0.0.1:1/public/VantoFix.html"));
    QTest::newRow("a file") << page(QStringLiteral("file:///etc/hostname"));
    // This scheme is valid only as the end of a sign-in, not as a page to show.
    QTest::newRow("the callback scheme") << page(QStringLiteral("vantoqor://auth/callback"));
    // Three slashes leave the host empty, although the scheme is the permitted one.
    QTest::newRow("no host") << page(QStringLiteral("https:///public/VantoFix.html"));
    QTest::newRow("no url") << page(QString());
    QTest::newRow("not a map") << QVariant(QStringLiteral("https://127.0.0.1:1/"));
}

// Every row has to be turned down before a window is created, so the count is read at once.
void TestWebSignIn::theBrowserViewShowsOnlyWebPages() {
    QFETCH(QVariant, arguments);
    QCOMPARE(callFromApp(kChannel, QStringLiteral("openBrowserView"), arguments).error,
             QStringLiteral("badArguments"));
    QCOMPARE(windowCount<host::WebBrowserWindow>(), 0);
}

int main(int argc, char **argv) {
    // The browser keeps its certificate database under the home folder; nothing goes to the real
    // one.
    QTemporaryDir home;
    // Set before QApplication and the browser start, as both may read the environment early. The
    // folder is declared before them and is therefore removed after them.
    qputenv("HOME", home.path().toUtf8());
    for (const char *name :
         {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        // Each variable gets its own folder, such as xdg_data_home for XDG_DATA_HOME, so the tests
        // can search them one by one.
        const QString path = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(path);
        // Only the owner gets access. A runtime folder has to be that private, and Qt warns about
        // one that is not.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        qputenv(name, path.toUtf8());
    }
    // Has to stay ahead of QApplication, since Qt WebEngine needs settings such as custom URL
    // schemes before it starts.
    host::prepareWebAuthentication();
    // The plug-in loads the browser library this test links.
    host::setWebSignInLibraryFolder(QStringLiteral(PLIMOX_BUNDLE));
    // Written out instead of using QTEST_MAIN, which would create the application before the lines
    // above could run.
    QApplication application(argc, argv);
    // Declared after the application, so the test and the servers it owns are destroyed while the
    // application still exists.
    TestWebSignIn test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_websignin.moc"
