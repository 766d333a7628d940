/*
 * Checks the rules by which dialogs, the loading overlay and toasts open and close, without
 * loading any view. Tests open things through the `DialogHelper` functions, then play the user by
 * calling the service's scrim, back and button methods, and read the outcome from the service and
 * its model. Both sides work on the same service singleton, so it is reset after each test.
 * Dialogs sit in the model from oldest to newest, while the loading overlay and the toast are
 * tracked apart from them.
 */
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "frametestenv.h"

#include <QtTest>

#include <qcoro/qcorotask.h>

using app::DialogHelper::dismissDialog;

namespace {

std::optional<QString> tag(const char *text) {
    return QString::fromLatin1(text);
}

// Lists the open dialogs from oldest to newest, each as its kind, or as "kind:tag" when it has a
// tag, for example "notice:tagRemoveDevice". The loading overlay does not appear here.
QStringList openKinds() {
    QStringList kinds;
    for (const auto &entry : app::DialogService::instance().model().entries())
        kinds << entry.options.kind + (entry.options.tag ? u':' + *entry.options.tag : QString());
    return kinds;
}

// Needs at least one open dialog, since it reads the last entry without checking. The answer
// changes as soon as another dialog opens, so a test that needs an older one must save its id
// first.
int newestId() {
    return app::DialogService::instance().model().entries().back().id;
}

// Blocks until the dismissing coroutine has finished, so the caller can check the result on the
// next line. Passing no tag is a request of its own, with different rules from passing a tag.
void dismiss(std::optional<QString> tag = std::nullopt) {
    QCoro::waitFor(dismissDialog(std::move(tag)));
}

app::NoticeDialogRequest notice(const char *content, std::optional<QString> tag = std::nullopt,
                                bool dismissible = true) {
    app::NoticeDialogRequest request;
    request.content = QString::fromLatin1(content);
    request.tag = std::move(tag);
    request.dismissible = dismissible;
    return request;
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private:
    // The same instance that the helper functions reach, so what they open is visible through this
    // reference.
    app::DialogService &service = app::DialogService::instance();

private Q_SLOTS:
    void initTestCase() { frametest::setUpAppContext(); }
    void cleanup() { service.reset(); }

    void closesTheLoadingOverlayFirstWithoutATag() {
        app::DialogHelper::showConfirmDialog(QStringLiteral("sure?"), {}, {});
        app::DialogHelper::showLoadingOverlay();
        // Each call closes one thing: first the overlay, then the dialog under it.
        dismiss();
        QVERIFY(!service.isLoadingVisible());
        QCOMPARE(openKinds(), QStringList{QStringLiteral("confirm")});
        dismiss();
        QVERIFY(openKinds().isEmpty());
        // Nothing open: nothing happens.
        dismiss();
    }

    void closesTheNewestDialogWithoutATag() {
        app::DialogHelper::showNoticeDialog(notice("first"));
        app::DialogHelper::showConfirmDialog(QStringLiteral("second"), {}, {});
        dismiss();
        QCOMPARE(openKinds(), QStringList{QStringLiteral("notice")});
    }

    void closesOnlyTheTaggedDialogWithATag() {
        app::DialogHelper::showLoadingOverlay();
        app::DialogHelper::showNoticeDialog(notice("office", tag("wiFiWarningDialog")));
        app::DialogHelper::showNoticeDialog(notice("other", tag("tagRemoveDevice")));
        // Closes the notice tagged "wiFiWarningDialog" although a newer one lies above it and the
        // overlay is showing. A tag overrides both the newest-first order and the overlay's
        // precedence.
        QCoro::waitFor(app::DialogHelper::dismissWifiWarningDialog());
        QCOMPARE(openKinds(), QStringList{QStringLiteral("notice:tagRemoveDevice")});
        QVERIFY(service.isLoadingVisible());
        // A tag nobody carries closes nothing, the blocking overlay included.
        dismiss(tag("welcomeDialog"));
        QCOMPARE(openKinds(), QStringList{QStringLiteral("notice:tagRemoveDevice")});
        dismiss(tag("tagRemoveDevice"));
        QVERIFY(openKinds().isEmpty());
        // The tag's dialog is already closed. The call must not fall back to the rule for no tag,
        // which would take the overlay.
        dismiss(tag("tagRemoveDevice"));
        QVERIFY(service.isLoadingVisible());
    }

    void closesOnTheBackActionAndTheScrimByKind_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("scrimCloses");
        QTest::addColumn<bool>("backCloses");
        QTest::newRow("confirm") << "confirm" << false << true;
        QTest::newRow("choice") << "choice" << false << true;
        QTest::newRow("dismissible notice") << "notice" << true << true;
        // "undismissible" is not a dialog kind of its own. It makes the test open a notice with
        // `dismissible` set to false.
        QTest::newRow("undismissible notice") << "undismissible" << false << false;
    }
    void closesOnTheBackActionAndTheScrimByKind() {
        QFETCH(QString, kind);
        QFETCH(bool, scrimCloses);
        QFETCH(bool, backCloses);
        int handlerRuns = 0;
        auto count = [&handlerRuns] { ++handlerRuns; };
        // Opens a fresh dialog for each gesture, because the first one may or may not have closed
        // it.
        auto open = [&] {
            if (kind == QStringLiteral("confirm"))
                app::DialogHelper::showConfirmDialog(QStringLiteral("c"), count, count);
            else if (kind == QStringLiteral("choice"))
                app::DialogHelper::showChoiceDialog(QStringLiteral("no"), QStringLiteral("yes"),
                                                    QStringLiteral("c"), count, count);
            else
                app::DialogHelper::showNoticeDialog(
                    notice("n", {}, kind == QStringLiteral("notice")));
        };
        open();
        service.scrimTapped(newestId());
        QCOMPARE(service.dialogCount(), scrimCloses ? 0 : 1);
        // Clears a dialog that the scrim left open, so that the count after the back action
        // concerns a single dialog.
        service.reset();
        open();
        service.backAction();
        QCOMPARE(service.dialogCount(), backCloses ? 0 : 1);
        // Closing by the scrim or the back action is not an answer, so neither the cancel nor the
        // confirm handler runs.
        QCOMPARE(handlerRuns, 0);
    }

    void dismissesTheOverlayAloneWithoutTouchingADialog() {
        app::DialogHelper::showNoticeDialog(notice("region", {}, false));
        app::DialogHelper::showLoadingOverlay();
        // Unlike a dismissal without a tag, this call never moves on to a dialog, even when no
        // overlay is left to close.
        app::DialogHelper::dismissLoadingOverlay();
        QVERIFY(!service.isLoadingVisible());
        // Again with the overlay gone: the dialog opened meanwhile stays.
        app::DialogHelper::dismissLoadingOverlay();
        QCOMPARE(openKinds(), QStringList{QStringLiteral("notice")});
    }

    void runsTheBlockingDialogsClosedActionOnceHoweverItCloses_data() {
        QTest::addColumn<bool>("byBack");
        QTest::newRow("its button") << false;
        QTest::newRow("the back action") << true;
    }
    void runsTheBlockingDialogsClosedActionOnceHoweverItCloses() {
        QFETCH(bool, byBack);
        int closed = 0;
        app::DialogHelper::BlockingDialog dialog;
        dialog.view = QUrl(QStringLiteral("qrc:/view.qml"));
        dialog.onClosed = [&closed] { ++closed; };
        // The button resets the whole service, so the dialog closes from within its own button
        // handler. The closed action must still run, and just once.
        dialog.buttons = {[] { app::DialogService::instance().reset(); }};
        const int id = app::DialogHelper::showBlockingDialog(std::move(dialog));
        // By default an outside tap leaves it; another dialog closing does not count.
        service.scrimTapped(id);
        app::DialogHelper::showConfirmDialog(QStringLiteral("other"), {}, {});
        // Closes the dialog on top. The blocking dialog stays open below it, so its closed action
        // must not run yet.
        service.closeDialog(newestId());
        QCOMPARE(closed, 0);
        QCOMPARE(service.dialogCount(), 1);
        if (byBack)
            service.backAction();
        else
            service.pressButton(id, 0);
        QCOMPARE(closed, 1);
        QCOMPARE(service.dialogCount(), 0);
        // Once the blocking dialog is gone, its action must be forgotten: closing a later dialog
        // leaves the count at 1.
        app::DialogHelper::showConfirmDialog(QStringLiteral("later"), {}, {});
        service.closeDialog(newestId());
        QCOMPARE(closed, 1);
    }

    void keepsTheLoadingOverlayThroughTheBackAction() {
        app::DialogHelper::showConfirmDialog(QStringLiteral("under"), {}, {});
        app::DialogHelper::showLoadingOverlay();
        // The overlay swallows the back action, so the dialog underneath stays as well. The count
        // is 1 because the overlay is not a dialog.
        service.backAction();
        QVERIFY(service.isLoadingVisible());
        QCOMPARE(service.dialogCount(), 1);
    }

    void runsOnlyTheHandlersOfConfirmButtons() {
        QStringList pressed;
        app::DialogHelper::showConfirmDialog(
            QStringLiteral("c"), [&pressed] { pressed << QStringLiteral("cancel"); },
            [&pressed] { pressed << QStringLiteral("confirm"); }, QStringLiteral("Title"));
        // Pressing a button runs its handler and leaves the dialog open, which is why the second
        // press can still reach it. Closing is up to the handler. Index 0 is cancel here and index
        // 1 is confirm.
        service.pressButton(newestId(), 0);
        service.pressButton(newestId(), 1);
        QCOMPARE(pressed, (QStringList{QStringLiteral("cancel"), QStringLiteral("confirm")}));
        QCOMPARE(service.dialogCount(), 1);
        // The cancel text and handler come first in the arguments, yet button 0 is the confirm
        // one, the reverse of the confirm dialog's order.
        app::DialogHelper::showChoiceDialog(
            QStringLiteral("no"), QStringLiteral("yes"), QStringLiteral("c"),
            [&pressed] { pressed << QStringLiteral("choice cancel"); },
            [&pressed] { pressed << QStringLiteral("choice confirm"); });
        // The upper button is the confirm text.
        service.pressButton(newestId(), 0);
        QCOMPARE(pressed.last(), QStringLiteral("choice confirm"));
    }

    void closesTheNoticeItselfThenRunsItsHandler() {
        QStringList seen;
        app::NoticeDialogRequest request = notice("n", {}, false);
        // Records how many dialogs are open while the handler runs. It sees 1, the newer dialog,
        // because the notice has closed by then; it would see 2 if the handler ran first.
        request.onConfirm = [&seen, this] {
            seen << QStringLiteral("confirm with %1 open").arg(service.dialogCount());
        };
        app::DialogHelper::showNoticeDialog(std::move(request));
        // Saved now, because the next dialog becomes the newest.
        const int noticeId = newestId();
        // A newer dialog above it stays: the button closes its own dialog.
        app::DialogHelper::showConfirmDialog(QStringLiteral("newer"), {}, {});
        service.pressButton(noticeId, 0);
        QCOMPARE(seen, QStringList{QStringLiteral("confirm with 1 open")});
        QCOMPARE(openKinds(), QStringList{QStringLiteral("confirm")});
    }

    void fillsTheNoticeDefaults() {
        // The request sets neither a title nor a button text, so both must be filled in by the
        // time the entry reaches the model.
        app::DialogHelper::showNoticeDialog(notice("n"));
        const QVariantMap properties = service.model().entries().back().options.properties;
        QCOMPARE(properties.value(QStringLiteral("title")).toString(), QStringLiteral("Notice"));
        QCOMPARE(properties.value(QStringLiteral("buttonText")).toString(), QStringLiteral("OK"));
    }

    void endsAToastAfterItsTimeOrWhenReplaced() {
        std::vector<std::pair<int, std::function<void()>>> timers;
        // Stores each delay and its action instead of starting a clock, so the test decides when a
        // toast's time is up and in which order.
        service.setDelayScheduler([&timers](int ms, QObject *, std::function<void()> action) {
            timers.emplace_back(ms, std::move(action));
        });
        bool firstGone = false;
        bool secondGone = false;
        // The flag is passed as a parameter because parameters are copied into the coroutine's own
        // frame. A capture would belong to the temporary lambda, which is gone before the toast
        // ends. The coroutine runs at once up to its first wait, so the toast is already visible
        // below.
        [](bool *gone) -> QCoro::Task<> {
            co_await app::DialogHelper::showToast(QStringLiteral("one"));
            *gone = true;
        }(&firstGone);
        QVERIFY(service.isToastVisible());
        QCOMPARE(timers.back().first, 1500);
        [](bool *gone) -> QCoro::Task<> {
            co_await app::DialogHelper::showToast(QStringLiteral("two"), app::ToastPosition::top,
                                                  2000);
            *gone = true;
        }(&secondGone);
        // Replacing the first toast ends the wait for it, although its timer has not fired. The
        // retry gives the event loop a chance to resume the coroutine.
        QTRY_VERIFY(firstGone);
        QCOMPARE(service.toastMessage(), QStringLiteral("two"));
        QCOMPARE(service.toastPosition(), 1);
        // The first toast's timer ending later leaves the second one alone.
        timers.front().second();
        QVERIFY(service.isToastVisible());
        // The second toast's own timer does end it and lets its caller continue.
        timers.back().second();
        QTRY_VERIFY(secondGone);
        QVERIFY(!service.isToastVisible());
        // The scheduler refers to the local `timers`, and the service outlives this function, so
        // it must be removed before returning.
        service.setDelayScheduler({});
    }

    void registersTheNoticeForTheLayersBelow() {
        // Lower layers open a notice through this hook without depending on the dialog code. A
        // call through it must give the same dialog as a direct one.
        app::frameHooks().showNoticeDialog = app::DialogHelper::showNoticeDialog;
        app::frameHooks().showNoticeDialog(notice("offline"));
        QCOMPARE(openKinds(), QStringList{QStringLiteral("notice")});
    }
};

// No window or view is created here, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestDialogs)
#include "tst_dialogs.moc"
