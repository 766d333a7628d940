/*
 * Opens the ticket list, conversation, report form and feedback pages against an in-process
 * backend, and checks both the controllers' state and the QML items drawn from it. Tests prepare
 * data by editing the demo account's JSON or through the app's own API, open a page by its route,
 * then poll until controller and items agree. The backend, navigator and ticket data are shared by
 * the whole run, and QtTest calls the slots in the order they are declared, so what one test
 * leaves behind is what the next one starts from.
 */
#include "tests/support/supporttestenv.h"

#include "app/api/backendapi.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/frame/dialogservice.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/pages/support/ticketcontrollers.h"

#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// A static QML plugin that nothing refers to can be dropped by the linker; these macros refer to
// it, so the modules' pages can be found at run time.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SupportPlugin)

using app::support::ReportDetailsController;
using app::support::ReportListController;
using app::support::ReportProblemController;

namespace {

// Common prefix for looking up requests in the server's journal; the tests append "/list/query" or
// "/create".
const QString api = QStringLiteral("/vantoClient/api/workTicket");

vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

// Returns a reference, so an edit to its tickets changes the account the server itself holds.
// Unless a test puts the old value back, the tests after it see the edit.
vendorsim::BackendAccount &demo() {
    return server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail));
}

} // namespace

// QObject must stay the first base class, because moc requires that under multiple inheritance.
class TestTicketPages : public QObject, supporttest::SupportPages {
    Q_OBJECT

    QTemporaryDir m_files;

    // save() is given no format, so the suffix of the name decides it. The file lies in m_files
    // and is removed with that directory when the test object is destroyed; using a name twice
    // overwrites the first image.
    QString writeImage(const QString &name, QColor colour) {
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = m_files.filePath(name);
        image.save(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase() { openSupportPages(); }

    void cleanupTestCase() { closeSupportPages(); }

    void theListShowsTicketsThenHelpEntries() {
        // "0" makes the first ticket unread for this test only; it is set back to "1" before the
        // page closes.
        demo().tickets[0]["userReadStatus"] = "0";
        auto *controller =
            openPage<ReportListController>(app::routes::reportRecordList, {}, "ReportListPage.qml");
        QTRY_VERIFY(!controller->loading());
        QCOMPARE(controller->ticketList().size(), 3);
        QTRY_VERIFY(find("ticketRow_2"));
        const auto dots = findAll("unreadDot");
        // Every row owns a dot item and merely hides it when the ticket is read. The count is
        // therefore 3 even though just one ticket was made unread, and only visibility tells the
        // rows apart.
        QCOMPARE(dots.size(), 3);
        QVERIFY(dots[0]->isVisible());
        QVERIFY(!dots[1]->isVisible());
        QVERIFY(find("addReportButton"));
        grab(QStringLiteral("ticket_list"));
        demo().tickets[0]["userReadStatus"] = "1";
        closePage();
    }

    // "In progress" is the longest status text: its badge shows it in the size of "Open" and
    // "Closed", whole and inside the badge.
    void everyStatusBadgeWritesInOneSize() {
        const nlohmann::ordered_json seeded = demo().tickets;
        // The guard also runs when a QVERIFY returns early, so a failure here does not leak extra
        // tickets into later tests. It is declared after the copy it uses and so is destroyed
        // before it.
        const auto restore = qScopeGuard([&] { demo().tickets = seeded; });
        for (const char *status : {"1", "2"}) {
            nlohmann::ordered_json ticket = seeded.at(0);
            // The ticket count grows with each push, so the two copies get different ids.
            ticket["orderId"] = 6000 + demo().tickets.size();
            ticket["orderStatus"] = status;
            demo().tickets.push_back(std::move(ticket));
        }
        auto *controller =
            openPage<ReportListController>(app::routes::reportRecordList, {}, "ReportListPage.qml");
        QTRY_VERIFY(!controller->loading());
        QTRY_VERIFY(find("ticketRow_2"));
        drawFrame();
        QMap<QString, QQuickItem *> badges;
        // Keyed by text, the map keeps one item for each status however many rows show it. Its
        // keys are sorted, so first() below is "Closed", ahead of "In progress" and "Open".
        for (QQuickItem *text : findAll("statusBadgeText"))
            badges.insert(text->property("text").toString(), text);
        QVERIFY2(badges.contains(QStringLiteral("In progress")) &&
                     badges.contains(QStringLiteral("Open")) &&
                     badges.contains(QStringLiteral("Closed")),
                 qPrintable(QStringList(badges.keys()).join(u',')));
        // A text drawn smaller than its font has a smaller line and less width than the font
        // gives it.
        const auto drawnAsItsFont = [](QQuickItem *text) {
            const QFontMetricsF metrics(text->property("font").value<QFont>());
            return qAbs(text->property("contentWidth").toReal() -
                        metrics.horizontalAdvance(text->property("text").toString())) < 1.0;
        };
        const qreal lineHeight = badges.first()->property("contentHeight").toReal();
        // Three things are compared because each catches something different: the width shows text
        // shrunk below its font, the line height shows a difference between badges, and the font
        // shows a badge that was given another size outright.
        for (QQuickItem *text : std::as_const(badges)) {
            QVERIFY2(drawnAsItsFont(text), qPrintable(text->property("text").toString()));
            QCOMPARE(text->property("contentHeight").toReal(), lineHeight);
            QCOMPARE(text->property("font").value<QFont>(),
                     badges.first()->property("font").value<QFont>());
            QQuickItem *badge = text->parentItem();
            // contentWidth is the width the text really takes, which may exceed the item's own
            // width. Mapping that rectangle into the badge reveals text that runs out over its
            // left or right edge.
            const QRectF inside = text->mapRectToItem(
                badge, QRectF(0, 0, text->property("contentWidth").toReal(), text->height()));
            QVERIFY(inside.left() >= 0 && inside.right() <= badge->width());
        }
        grab(QStringLiteral("ticket_list_badges"));
        closePage();
    }

    void aLongListMakesRowsOnlyForTheTicketsInSight() {
        const nlohmann::ordered_json seeded = demo().tickets;
        const auto restore = qScopeGuard([&] { demo().tickets = seeded; });
        for (int i = 0; i < 2000; ++i) {
            nlohmann::ordered_json ticket = seeded.at(0);
            // Ids run from 5000 to 6999, so no two of the added tickets share one.
            ticket["orderId"] = 5000 + i;
            demo().tickets.push_back(std::move(ticket));
        }
        auto *controller =
            openPage<ReportListController>(app::routes::reportRecordList, {}, "ReportListPage.qml");
        QTRY_VERIFY(!controller->loading());
        QTRY_VERIFY(find("ticketRow_0"));
        drawFrame();
        // find() yields null for a row that has no item, so this counts the rows the view has
        // really created. The bound of 2003 is the 2000 added tickets plus the three entries the
        // list shows without them.
        int made = 0;
        for (int row = 0; row < 2003; ++row)
            made += find(qPrintable(QStringLiteral("ticketRow_%1").arg(row))) != nullptr;
        // The limit is loose on purpose: how many rows exist depends on the height of the view and
        // what it keeps ready beyond its edges. It only has to be far below 2003.
        QVERIFY2(made < 40, qPrintable(QStringLiteral("%1 rows made").arg(made)));
        closePage();
    }

    // A reply with an image the stand-in serves over https, support's answer, and the finish
    // card; "Solved" asks, closes the ticket and goes back.
    void aConversationLoadsItsImagesAndCloses() {
        const QString image = writeImage(QStringLiteral("screen.png"), QColor(0x78, 0xC1, 0xF3));
        QList<app::MultipartFile> parts;
        QFile file(image);
        QVERIFY(file.open(QIODevice::ReadOnly));
        parts.append({QStringLiteral("vantoImage"), QStringLiteral("screen.png"), file.readAll(),
                      "image/png"});
        // waitFor runs an event loop until the coroutine ends, so the user's reply is stored
        // before support's answer is added and before the page opens.
        QCoro::waitFor(
            app::workTicketApi().replyToTicket(QStringLiteral("Here is the screen"), 1000, parts));
        QVERIFY(server().addSupportReply(demo(), 1000, QStringLiteral("Please try again now")));

        {
            // Built from the ticket as the server holds it now, after both replies were added.
            const QVariantMap arguments =
                app::support::ticketArguments(app::workTicketFromJson(demo().tickets.at(0)));
            auto *controller = openPage<ReportDetailsController>(
                app::routes::reportDetails, arguments, "ReportDetailsPage.qml");
            QTRY_VERIFY(controller->messages()->rowCount() >= 4);
            QVERIFY(!controller->closed());
            QVERIFY(find("composer")->isVisible());
            QTRY_VERIFY(find("networkImage"));
            // Status 1 is Image.Ready. The image comes over the network, so it gets ten seconds
            // instead of the usual five of QTRY_COMPARE.
            QTRY_COMPARE_WITH_TIMEOUT(find("networkImage")->property("status").toInt(), 1, 10000);
            controller->conversation()->showFinishCard();
            QTRY_VERIFY(find("problemFinishedButton"));
            grab(QStringLiteral("ticket_conversation"));

            // Confirming does not close the ticket yet: it raises one dialog, and the ticket's
            // status changes to "2" after button 1 of that dialog is pressed.
            controller->confirmFinished();
            auto &dialogs = app::DialogService::instance();
            QCOMPARE(dialogs.dialogCount(), 1);
            dialogs.pressButton(dialogs.model().entries().front().id, 1);
            QTRY_COMPARE(demo().tickets[0]["orderStatus"].get<std::string>(), std::string("2"));
            // Going back is checked separately from the server's status, and the loading overlay
            // has to be gone by then, or it would cover the start page.
            QTRY_COMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/start"));
            QVERIFY(!dialogs.isLoadingVisible());
            clearPage();
        }
    }

    void aClosedTicketOrHelpEntryHasNoComposer() {
        // The first ticket counts as closed because aConversationLoadsItsImagesAndCloses left its
        // status at "2"; this test has to stay after that one. The second entry is a help entry,
        // which is closed by nature.
        for (const app::WorkTicket &ticket :
             {app::workTicketFromJson(demo().tickets.at(0)), app::diagnostics::faqTickets()[1]}) {
            auto *controller = openPage<ReportDetailsController>(
                app::routes::reportDetails, app::support::ticketArguments(ticket),
                "ReportDetailsPage.qml");
            QTRY_VERIFY(controller->messages()->rowCount() > 0);
            QVERIFY(controller->closed());
            QVERIFY(!find("composer")->isVisible());
            closePage();
        }
    }

    // Each page is drawn before its own work starts: until the first frame the list has asked
    // for nothing, a help entry shows no answer and the report form no handed-over text.
    void theListLoadsAfterTheFirstFrame() {
        // Earlier tests have already queried the list, so the journal must be emptied for the
        // counts of 0 and 1 to mean this page alone.
        server().clearJournal();
        const auto close = qScopeGuard([this] { closePage(); });
        auto *list = openUndrawnPage<ReportListController>(app::routes::reportRecordList, {},
                                                           "ReportListPage.qml");
        // Gives the event loop time to send a request that was started too early; without the
        // wait, a count of 0 would prove little.
        QTest::qWait(300);
        QCOMPARE(server().requestsTo(api + QStringLiteral("/list/query")), 0);
        drawFrame();
        QTRY_COMPARE(server().requestsTo(api + QStringLiteral("/list/query")), 1);
        QTRY_VERIFY(!list->loading());
    }

    void theConversationFillsAfterTheFirstFrame() {
        const auto close = qScopeGuard([this] { closePage(); });
        auto *details = openUndrawnPage<ReportDetailsController>(
            app::routes::reportDetails,
            app::support::ticketArguments(app::diagnostics::faqTickets()[1]),
            "ReportDetailsPage.qml");
        // Checked before any frame is drawn; the answer may appear only after drawFrame().
        QCOMPARE(details->messages()->rowCount(), 0);
        drawFrame();
        QTRY_VERIFY(details->messages()->rowCount() > 0);
    }

    void theReportFormTakesItsTextAfterTheFirstFrame() {
        const auto close = qScopeGuard([this] { closePage(); });
        auto *form = openUndrawnPage<ReportProblemController>(
            app::routes::reportProblem, QStringLiteral("The connection failed"),
            "ReportProblemPage.qml");
        QCOMPARE(form->content(), QString());
        drawFrame();
        // Compared without polling: the controller must hold the text as soon as drawFrame()
        // returns, while the field's own text is given time to follow.
        QCOMPARE(form->content(), QStringLiteral("The connection failed"));
        QTRY_COMPARE(find("problemContentField")->property("text").toString(),
                     QStringLiteral("The connection failed"));
        grab(QStringLiteral("report_form_prefilled"));
    }

    void theReportFormKeepsFourImagesAndSendsOnce() {
        auto *controller = openPage<ReportProblemController>(
            app::routes::reportProblem, QStringLiteral("The connection failed"),
            "ReportProblemPage.qml");
        QCOMPARE(controller->content(), QStringLiteral("The connection failed"));
        QStringList images{writeImage(QStringLiteral("a.png"), QColor(0xEB, 0x6B, 0x40)),
                           writeImage(QStringLiteral("b.png"), QColor(0x6D, 0xB7, 0x84)),
                           writeImage(QStringLiteral("c.png"), QColor(0x78, 0xC1, 0xF3))};
        // A file name may hold characters that a URL reads as its query or fragment.
        images << writeImage(QStringLiteral("d #1?.png"), QColor(0x90, 0x60, 0xC0));
        controller->attachments()->setPaths(images);
        QTRY_VERIFY(find("attachmentTile_3"));
        // The first tile stands for plain names, the last for the name with a space, "#" and "?".
        // Unless that path is escaped when it becomes a URL, its image never reaches status 1.
        for (const char *tile : {"attachmentImage_0", "attachmentImage_3"})
            QTRY_COMPARE(find(tile)->property("status").toInt(), 1); // Image.Ready
        // Four images fill the form and leave no tile for adding more. Removing index 3 leaves
        // three, and the add tile has to come back.
        controller->attachments()->remove(3);
        images.removeLast();
        QTRY_VERIFY(!find("attachmentTile_3"));
        QVERIFY(find("attachmentAddTile")->isVisible());
        grab(QStringLiteral("report_form"));
        // The first path is listed twice, giving four entries again: a repeated path takes a tile
        // of its own, and the add tile hides at four.
        controller->attachments()->setPaths(images << images.first());
        QTRY_VERIFY(find("attachmentTile_3"));
        QVERIFY(!find("attachmentAddTile")->isVisible());
        controller->attachments()->remove(3);
        QTRY_VERIFY(find("attachmentAddTile")->isVisible());

        server().clearJournal();
        controller->submit();
        // Called straight after the first, before the page has had a chance to leave, as with a
        // double click. Just one request to "/create" may result.
        controller->submit();
        QTRY_COMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/start"));
        QCOMPARE(server().requestsTo(api + QStringLiteral("/create")), 1);
        clearPage();
    }

    // A picked file that is not a picture by its content stays out of the grid, with the "error"
    // toast; the picture picked with it goes in.
    void aRefusedPickLeavesOnlyThePicturesInTheGrid() {
        QStringList toasts;
        // The hook collects toast texts in a local list, so it must be cleared before that list
        // goes. The guard below is declared later and therefore runs first.
        app::diagnostics::diagnosticsHooks().showToast = [&toasts](const QString &text) {
            toasts << text;
        };
        const auto restore = qScopeGuard([] {
            app::diagnostics::diagnosticsHooks().showToast = {};
            app::support::AttachmentList::setChooser({});
        });
        const QString picture = writeImage(QStringLiteral("kept.png"), QColor(0x6D, 0xB7, 0x84));
        // The suffix promises a picture while the content is plain text, so a check of the name
        // alone would let this file through.
        const QString notes = m_files.filePath(QStringLiteral("notes.jpg"));
        QFile text(notes);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a picture at all\n");
        text.close();
        // pick() takes its paths from this chooser, which answers at once with both files and lets
        // the test run without a user.
        app::support::AttachmentList::setChooser([picture, notes]() -> QCoro::Task<QStringList> {
            co_return QStringList{picture, notes};
        });

        auto *controller = openPage<ReportProblemController>(app::routes::reportProblem, {},
                                                             "ReportProblemPage.qml");
        controller->attachments()->pick();
        QTRY_COMPARE(controller->attachments()->paths(), QStringList{picture});
        // One refused file gives exactly one toast, and the picture chosen alongside it is still
        // accepted.
        QCOMPARE(toasts, QStringList{QStringLiteral("Error")});
        QTRY_VERIFY(find("attachmentImage_0"));
        QTRY_COMPARE(find("attachmentImage_0")->property("status").toInt(), 1); // Image.Ready
        QVERIFY(!find("attachmentTile_1"));
        QVERIFY(find("attachmentAddTile")->isVisible());
        grab(QStringLiteral("report_form_refused_pick"));
        closePage();
    }

    void theFeedbackButtonWaitsForAnAddress() {
        auto *controller = openPage<app::support::FeedbackController>(app::routes::feedback, {},
                                                                      "FeedbackPage.qml");
        // The content is filled in as well, so the missing "@" is the only thing holding the
        // button back.
        controller->setEmail(QStringLiteral("no-at-sign.example"));
        controller->setContent(QStringLiteral("Works well"));
        QVERIFY(!controller->canSubmit());
        QVERIFY(!find("submitFeedbackButton")->isEnabled());
        controller->setEmail(QStringLiteral("demo@plimox.test"));
        QVERIFY(controller->canSubmit());
        QTRY_VERIFY(find("submitFeedbackButton")->isEnabled());
        // The address is still good here, which shows that empty content blocks sending by itself.
        controller->setContent(QString());
        QVERIFY(!controller->canSubmit());
        closePage();
    }
};

int main(int argc, char **argv) {
    // Has to come before QGuiApplication, which reads environment variables such as the platform
    // choice while it is being constructed.
    BackendFixture::prepareEnvironment();
    QGuiApplication application(argc, argv);
    TestTicketPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ticketpages.moc"
