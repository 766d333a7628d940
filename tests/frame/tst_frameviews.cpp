/*
 * Opens the real QML root view in a window and checks what it shows through start-up, tab
 * switches, both themes, dialogs, the loading overlay and a toast. The cases share that window and
 * the Navigator, DialogService and ThemeController singletons. The second case builds the shell
 * that the tab and theme cases use, and the cases after it close their dialogs and put the light
 * theme back for the next. Items are found by object name, and pictures are judged by the share of
 * pixels with one exact colour.
 */
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/iconprovider.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/rootview.h"
#include "app/frame/theme.h"
#include "uitestenv.h"
#include "viewtestenv.h"

#include "engine/engine.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Refers to the statically linked QML module by name; without such a reference the linker may drop
// the plugin, and the view's types would not be registered.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)

namespace {

// The texts the screenshots show, standing in for the translation tables.
QString englishText(const QString &key) {
    static const QHash<QString, QString> texts{
        {QStringLiteral("home"), QStringLiteral("Home")},
        {QStringLiteral("settings"), QStringLiteral("Settings")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel")},
        {QStringLiteral("confirm"), QStringLiteral("Confirm")},
    };
    // A key missing from the table comes back unchanged, so an untranslated label shows its key.
    return texts.value(key, key);
}

// The share of the image's pixels that have exactly this colour.
double shareOf(const QImage &image, QRgb rgb) {
    qint64 matching = 0;
    // Alpha is forced to opaque on both sides, so only red, green and blue count. There is no
    // tolerance: a blended edge pixel is no match.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            matching += (image.pixel(x, y) | 0xFF000000) == (rgb | 0xFF000000);
    // An image without pixels gives 0.0 / 0.0, which is not a number, so the checks on the share
    // fail instead of passing by accident.
    return double(matching) / double(image.width() * image.height());
}

} // namespace

class TestFrameViews : public QObject {
    Q_OBJECT

private:
    // Declared before the log capture that is built from it; members are destroyed in reverse
    // order, so the capture goes first.
    std::unique_ptr<frametest::XdgSandbox> m_sandbox;
    std::unique_ptr<frametest::LogCapture> m_log;
    viewtest::ViewWindow m_window;

    // Gives null while the view has no such item, which the first case relies on.
    QQuickItem *find(const char *objectName) const { return m_window.find(objectName); }
    QImage grab(const QString &name) { return m_window.grab(name); }
    void clickAt(QQuickItem *item) { m_window.clickAt(item); }

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<frametest::XdgSandbox>();
        m_log = std::make_unique<frametest::LogCapture>(*m_sandbox);
        // The sandbox has to exist before this load, so that the settings come from its directory
        // and not from the user's own. The translate hook in turn is set before the view opens, so
        // its first texts already use the table.
        QCoro::waitFor(app::loadPreferenceStore());
        app::frameHooks().translate = englishText;
        const QString error =
            m_window.open(QUrl(QStringLiteral("qrc:/qt/qml/App/Frame/qml/AppRootView.qml")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() {
        app::DialogService::instance().reset();
        app::Navigator::instance().reset();
        m_window.close();
    }

    // The cases run in order: the window before and after start-up, then the shell's looks.
    void showsOnlyThePageBackgroundUntilStartUpCompletes() {
        // The page stack is not merely hidden before start-up, it does not exist yet. The share of
        // 1.0 below then requires the background colour in each pixel.
        QVERIFY(!find("pageStack"));
        const QImage image = m_window.view->grabWindow();
        QCOMPARE(shareOf(image, 0xFFF4F4F7), 1.0);
    }

    void showsTheMainShellAfterStartUpAndRecordsTheVersion() {
        // Must be read before build(), which stores the version; afterwards the empty value could
        // no longer be seen.
        QVERIFY(app::readStringSetting(QStringLiteral("lastVersion")).isEmpty());
        QCoro::waitFor(app::AppRootView::instance().build());
        // The QTRY checks keep handling events until they hold or time out, as the shell, the
        // stored version and the log line may arrive after the awaited build has finished.
        QTRY_VERIFY(find("bottomNavigation"));
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/main"));
        QTRY_COMPARE(app::readStringSetting(QStringLiteral("lastVersion")),
                     QStringLiteral("2.6.0"));
        QTRY_VERIFY(m_log->messages().contains(QStringLiteral("open main page")));
        const QStringList lines = m_log->messages();
        QVERIFY(lines.first().startsWith(QStringLiteral("beforeInit start----")));
        QVERIFY(lines.contains(QStringLiteral("current locale--en_US")));
        // The prefix is Chinese for "show page"; only the prefix is compared, so the rest of the
        // line may vary.
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("展示页面----"));
        }));
    }

    void switchesTabsWithTheBottomNavigation() {
        auto *controller = app::ControllerRegistry::instance().find<app::MainController>();
        QCOMPARE(controller->state()->tabIndex(), 0);
        clickAt(find("tab_settings"));
        QCOMPARE(controller->state()->tabIndex(), 1);
        // Both areas are still found after the switch, so changing tabs hides the other page
        // rather than removing it.
        QVERIFY(find("tabArea1")->isVisible());
        QVERIFY(!find("tabArea0")->isVisible());
        clickAt(find("tab_home"));
        QCOMPARE(controller->state()->tabIndex(), 0);
        // The back action never leaves the shell.
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        // A depth of 1 means that the first route, "/main", is alone on the stack.
        QCOMPARE(app::Navigator::instance().depth(), 1);
        QVERIFY(find("bottomNavigation"));
    }

    void drawsTheMainShellInBothThemes() {
        // This is a reference to the controller's own choice, so each assignment below switches
        // the theme of the open window. The last one returns to light for the cases that follow.
        auto &choice = app::ThemeController::instance().current();
        choice = app::themeChoiceFor(QStringLiteral("light"));
        const QImage light = grab(QStringLiteral("main_shell_light"));
        // Labels, icons and the navigation bar take part of the picture, so the background only
        // has to cover more than half.
        QVERIFY(shareOf(light, 0xFFF4F4F7) > 0.5);
        choice = app::themeChoiceFor(QStringLiteral("dark"));
        const QImage dark = grab(QStringLiteral("main_shell_dark"));
        QVERIFY(shareOf(dark, 0xFF000000) > 0.5);
        choice = app::themeChoiceFor(QStringLiteral("light"));
    }

    void showsAConfirmDialogThatEscapeCloses() {
        app::DialogHelper::showConfirmDialog(QStringLiteral("Disconnect from the network?"), {}, {},
                                             QStringLiteral("Notice"));
        QTRY_VERIFY(find("dialog_confirm"));
        QQuickItem *cancel = find("cancelButton");
        QQuickItem *confirm = find("confirmButton");
        QVERIFY(cancel && confirm);
        // Scene coordinates make the two buttons comparable whatever items they are nested in.
        QVERIFY(cancel->mapToScene({}).x() < confirm->mapToScene({}).x());
        QCOMPARE(cancel->height(), 36.0);
        grab(QStringLiteral("confirm_dialog"));
        // A tap on the scrim leaves it open; Escape is its back action.
        QTest::mouseClick(m_window.view.get(), Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(app::DialogService::instance().dialogCount(), 1);
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QCOMPARE(app::DialogService::instance().dialogCount(), 0);
    }

    void placesABottomDialogFiftyAboveTheWindowsEdge() {
        app::DialogOptions options;
        options.kind = QStringLiteral("confirm");
        options.properties.insert(QStringLiteral("content"), QStringLiteral("Turn it off?"));
        options.atBottom = true;
        app::DialogService::instance().showDialog(std::move(options));
        QTRY_VERIFY(find("dialog_confirm"));
        QQuickItem *box = find("dialog_confirm");
        // Mapping to the scene includes the item's scale, so the box is measured only once it has
        // grown to full size; earlier, its edges could lie elsewhere.
        QTRY_COMPARE(box->scale(), 1.0);
        grab(QStringLiteral("bottom_dialog"));
        const QRectF placed = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
        // The gap is counted from the window's bottom edge: in a window 800 high the box would end
        // at 750.
        QCOMPARE(placed.bottom(), m_window.view->height() - 50.0);
        QCOMPARE(placed.center().x(), m_window.view->width() / 2.0);
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QCOMPARE(app::DialogService::instance().dialogCount(), 0);
    }

    void showsTheLoadingOverlayAboveANotice() {
        app::NoticeDialogRequest request;
        request.content = QStringLiteral("You are offline.");
        request.title = QStringLiteral("Warning");
        app::DialogHelper::showNoticeDialog(request);
        app::DialogHelper::showLoadingOverlay();
        QTRY_VERIFY(find("noticeButton"));
        QVERIFY(find("loadingOverlay")->isVisible());
        grab(QStringLiteral("loading_over_notice"));
        // Escape closes a dialog in the cases above, but here it must not lift the overlay.
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QVERIFY(app::DialogService::instance().isLoadingVisible());
        // With both showing, dismissDialog takes away the overlay and leaves the notice, which
        // goes only when its button is clicked.
        QCoro::waitFor(app::DialogHelper::dismissDialog());
        QVERIFY(!find("loadingOverlay")->isVisible());
        grab(QStringLiteral("notice_dialog"));
        clickAt(find("noticeButton"));
        QCOMPARE(app::DialogService::instance().dialogCount(), 0);
    }

    void showsAToast() {
        // This scheduler drops the callbacks it is given, so no delayed work can take the toast
        // away while it is grabbed and measured.
        app::DialogService::instance().setDelayScheduler(
            [](int, QObject *, std::function<void()>) {});
        app::DialogService::instance().showToast(
            QStringLiteral("Please stop the connection first"));
        QTRY_VERIFY(find("toast")->isVisible());
        const QImage image = grab(QStringLiteral("toast"));
        QQuickItem *toast = find("toast");
        // The sample lies halfway across and four below the top edge, to meet the toast's
        // background rather than its text.
        const QPointF centre = toast->mapToScene(QPointF(toast->width() / 2, 4));
        QCOMPARE(image.pixel(centre.toPoint()) | 0xFF000000, QRgb(0xFF6C6C71));
        // With nothing of the page under it, the toast keeps the middle of the window.
        const QRectF box = toast->mapRectToScene(QRectF(0, 0, toast->width(), toast->height()));
        QCOMPARE(box.center().y(), m_window.view->height() / 2.0);
        // The dropped callbacks will not clear the toast, so it is cleared by hand before the
        // scheduler is taken out again.
        app::DialogService::instance().reset();
        app::DialogService::instance().setDelayScheduler({});
    }
};

// A window is opened and grabbed, so this needs a full GUI application, unlike the value tests.
QTEST_MAIN(TestFrameViews)
#include "tst_frameviews.moc"
