/*
 * Runs the support ticket code against the simulated backend and checks both what the app shows
 * and what the server received. A test starts from the demo account's seeded tickets, plants
 * faults or changes stored JSON where needed, then blocks on the app's coroutines with await. The
 * outcome is read from three places: the returned value or conversation model, the toasts
 * collected by a hook, and the server's journal and account data. The server and account are
 * shared by the whole run, so init puts them back before each test and data row. Timers and file
 * choosers are passed in as fakes, so no test waits for real time or opens a dialog.
 */
#include "tests/api/backendfixture.h"
#include "tests/fakes/channelcall.h"
#include "tests/fakes/filecontents.h"

#include "app/api/backendapi.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/diagnostics/logarchive.h"
#include "app/diagnostics/supporttickets.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

#include <limits>

using app::WorkTicket;
using app::diagnostics::ConversationModel;
using app::diagnostics::MessageKind;
using app::diagnostics::TicketConversation;
using namespace std::chrono_literals;

using fakes::readFile;

namespace {

// Common prefix of the ticket endpoints. Faults are planted and journal entries are looked up by
// the full path, so a test adds the suffix, such as "/create" or "/reply", to this.
const QString api = QStringLiteral("/vantoClient/api/workTicket");

// The log archives in the data folder; a sent ticket leaves none behind.
QStringList archivesLeft() {
    // The result is an empty list when nothing is left, which the tests compare against directly.
    // QDir::Files leaves out folders, so a directory that merely has an archive's name is not
    // counted.
    return QDir(QCoro::waitFor(app::getDataDirectory()))
        .entryList({QStringLiteral("*.zip")}, QDir::Files);
}

vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

// Gives the server's own account object, not a copy: what a test writes here is what the next
// request is answered from, and what a request stores can be read back here.
vendorsim::BackendAccount &demo() {
    return server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail));
}

// Blocks until the task is done and hands out its value. The value goes through an optional, so T
// needs no default constructor.
template <typename T> T await(QCoro::Task<T> task) {
    std::optional<T> result;
    // The lambda captures nothing and takes the task and the target as parameters, because a
    // coroutine keeps its parameters in its own frame but not its lambda's captures. The pointer
    // to result stays valid since waitFor returns only after the coroutine has ended.
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T> *out) -> QCoro::Task<> {
        *out = co_await std::move(inner);
    }(std::move(task), &result));
    return std::move(*result);
}

void await(QCoro::Task<> task) {
    QCoro::waitFor(std::move(task));
}

// The one-shot timers a conversation starts, run by the test.
struct FakeOneShots {
    struct Pending {
        std::chrono::milliseconds delay;
        std::function<void()> action;
        // Held weakly, so the record does not keep the timer alive. Once the owner lets go of the
        // handle, this expires and the timer counts as cancelled.
        std::weak_ptr<int> alive;
    };
    QList<Pending> started;

    app::diagnostics::OneShotTimers source() {
        return [this](std::chrono::milliseconds delay, std::function<void()> action) {
            // The int is never read; it exists so that there is something to share. The caller
            // gets the strong reference and the list keeps the weak one.
            auto handle = std::make_shared<int>(0);
            started.append(Pending{delay, std::move(action), handle});
            return std::shared_ptr<void>(handle);
        };
    }
    // Counts timers whose handle is still held. Firing does not end a timer here: one that has run
    // stays live until its owner drops the handle.
    [[nodiscard]] int live() const {
        return int(std::count_if(started.cbegin(), started.cend(),
                                 [](const Pending &p) { return !p.alive.expired(); }));
    }
    void fireLive() {
        // Works on a copy because an action may start another timer, which would append to the
        // list being walked. Timers started that way wait for the next call. Expiry is checked
        // just before each action, so a timer cancelled by an earlier action in the same round
        // does not run.
        const QList<Pending> now = started;
        for (const Pending &pending : now) {
            if (!pending.alive.expired())
                pending.action();
        }
    }
};

QStringList kinds(const ConversationModel &model) {
    QStringList out;
    for (const auto &message : model.messages()) {
        const QString kind = message.kind == MessageKind::text    ? QStringLiteral("text")
                             : message.kind == MessageKind::image ? QStringLiteral("image")
                                                                  : QStringLiteral("finish");
        out << kind + QLatin1Char(':') + message.authorId + QLatin1Char(':') +
                   (message.kind == MessageKind::image ? message.source : message.text);
    }
    return out;
}

// The format is given explicitly, so the content does not depend on the file name: "photo.bin" can
// hold a PNG. A failure aborts the run, since a test without its input would prove nothing.
QString writeImage(const QString &path, const char *format) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    if (!image.save(path, format))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A picture file of exactly `bytes` bytes: a real PNG with the rest of the size after its end.
QString writeImageOfSize(const QString &path, qint64 bytes) {
    writeImage(path, "PNG");
    QFile file(path);
    // Growing the file adds bytes behind the PNG's end marker, so the header still reads as a
    // picture while the size is whatever the test needs. resize works by path and needs no open
    // file.
    if (!file.resize(bytes))
        qFatal("cannot grow %s", qPrintable(path));
    return path;
}

// A file that opens and whose every read fails, even for a process that may read anything: the
// memory of this process at address 0, under a picture's name.
QString writeUnreadable(const QString &path) {
    // Data rows share one temporary folder, and link fails when the name is taken, so the link of
    // an earlier row goes first. Removing a symbolic link leaves its target alone. The path under
    // /proc ties this helper to Linux.
    QFile::remove(path);
    if (!QFile::link(QStringLiteral("/proc/self/mem"), path))
        qFatal("cannot link %s", qPrintable(path));
    return path;
}

// The three kinds of file that must not go: text under a picture's name, a picture larger than
// the bound, and a file that cannot be read.
QString writeRefused(const QTemporaryDir &files, const QString &kind) {
    if (kind == QLatin1String("renamed text")) {
        const QString path = files.filePath(QStringLiteral("notes.png"));
        // The file closes when this block is left, so the text is on disk before the caller gets
        // to use the path.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("just some notes\n") < 0)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // Shifting by 20 multiplies by 1024 * 1024, so 30 becomes 31457280 bytes.
    if (kind == QLatin1String("30 MiB image"))
        return writeImageOfSize(files.filePath(QStringLiteral("huge.png")), qint64(30) << 20);
    // Any other kind ends up here, including a misspelt one, so the names in the data tables must
    // match the strings above exactly.
    return writeUnreadable(files.filePath(QStringLiteral("locked.jpg")));
}

// Lists the entry names of an archive held in memory. Bytes that do not open as a zip give the
// single name "<unreadable>", which shows up in a failed comparison and differs from an archive
// with no entries.
QStringList zipEntries(const QByteArray &bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads straight from the caller's bytes, which
    // therefore have to stay in place until zip_close.
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), bytes.size(), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    QStringList names;
    if (!archive) {
        // An opened archive owns its source and frees it on close. When opening fails the source
        // still belongs to the caller, so it is freed here and nowhere else.
        if (source)
            zip_source_free(source);
        return {QStringLiteral("<unreadable>")};
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names << QString::fromUtf8(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    zip_close(archive);
    return names;
}

// Searches from the newest entry back, so repeated requests to one path give the latest. The
// result is null when there was none, and it points into the server's journal, so it must not be
// used after clearJournal.
const vendorsim::JournalEntry *lastRequestTo(const QString &path) {
    const auto &journal = server().journal();
    for (auto it = journal.crbegin(); it != journal.crend(); ++it) {
        if (it->path == path)
            return &*it;
    }
    return nullptr;
}

// Parses the stored JSON anew on each call. A test that changes the ticket's status or other
// fields must do so before calling this, or the conversation will see the old values.
WorkTicket demoTicket() {
    return app::workTicketFromJson(demo().tickets.at(0));
}

} // namespace

// One instance serves the whole run, so its members carry over from test to test. The seeds are
// copied once after sign-in and written back by init; the toast list is emptied there as well. The
// temporary folder is kept until the end, so files of earlier tests and rows are still in it.
class TestSupportTickets : public QObject {
    Q_OBJECT

    QStringList m_toasts;
    QTemporaryDir m_files;
    // The demo account's tickets and replies as they were after sign-in. Tests add, close and
    // answer tickets in the live account, and these copies undo that.
    nlohmann::ordered_json m_seedTickets;
    std::map<qint64, nlohmann::ordered_json> m_seedReplies;

private Q_SLOTS:
    void initTestCase() {
        QCoro::waitFor(app::loadPreferenceStore());
        BackendFixture::instance().signInDemoAccount();
        // The hook captures this object. That holds because main keeps the test alive until qExec
        // has returned.
        app::diagnostics::diagnosticsHooks().showToast = [this](const QString &text) {
            m_toasts << text;
        };
        // Counted texts show their key and number, every other text its key.
        app::frameHooks().translate = [](const QString &key) {
            // The added placeholder is where the app puts the number: "minutesAgo" with 59 comes
            // out as "minutesAgo 59". Without it the count would be lost and the age and limit
            // tests could not check it.
            return key.endsWith(QLatin1String("Ago")) ||
                           key == QLatin1String("selectionFailedMaximumSelected")
                       ? key + QStringLiteral(" %s")
                       : key;
        };
        m_seedTickets = demo().tickets;
        m_seedReplies = demo().ticketReplies;
    }

    // Qt Test calls this before every test function and every data row. A fault left by one test
    // would break the next one's requests, and old journal entries would spoil the request counts.
    void init() {
        m_toasts.clear();
        server().clearFaults();
        server().clearJournal();
        demo().tickets = m_seedTickets;
        demo().ticketReplies = m_seedReplies;
        demo().hasUnreadReply = false;
    }

    void listAppendsTheHelpEntries() {
        const QList<WorkTicket> tickets = await(app::diagnostics::loadTicketList());
        // One ticket comes from the seeded account and two are the built-in help entries, which
        // follow it.
        QCOMPARE(tickets.size(), 3);
        QCOMPARE(tickets[0].orderId, 1000);
        QCOMPARE(tickets[1].type.value_or(QString()), QStringLiteral("howToConnect"));
        QCOMPARE(tickets[2].type.value_or(QString()), QStringLiteral("howToSelectLocation"));
    }

    void failedListHoldsOnlyTheHelpEntries() {
        server().setFault(
            api + QStringLiteral("/list/query"),
            vendorsim::Fault::errorReply(500, QStringLiteral("ERR"), QStringLiteral("broken")));
        const QList<WorkTicket> tickets = await(app::diagnostics::loadTicketList());
        // A failed query is not shown to the user: the list falls back to the help entries alone
        // and no toast appears.
        QCOMPARE(tickets, app::diagnostics::faqTickets());
        QCOMPARE(tickets[0].type.value_or(QString()), QStringLiteral("howToConnect"));
        QCOMPARE(tickets[0].orderStatus, QStringLiteral("2"));
        QCOMPARE(tickets[0].createTimestamp, app::diagnostics::helpEntryTimestamp);
        QVERIFY(m_toasts.isEmpty());
    }

    void helpEntryShowsItsAnswerWithoutARequest() {
        FakeOneShots timers;
        TicketConversation conversation(app::diagnostics::faqTickets().at(0), timers.source());
        await(conversation.start());
        // The journal was emptied by init, so zero entries means start() sent nothing at all, not
        // merely no reply query.
        QCOMPARE(server().journal().size(), 0);
        QVERIFY(conversation.closed());
        const auto &messages = conversation.model()->messages();
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages[0].kind, MessageKind::text);
        QCOMPARE(messages[0].authorId, QStringLiteral("mine"));
        QVERIFY(messages[1].source.startsWith(QStringLiteral("https://")));
        QVERIFY(messages[1].source.endsWith(QStringLiteral("/faq/accelerate1.png")));
        QVERIFY(messages[2].source.endsWith(QStringLiteral("/faq/accelerate2.png")));
        const QDateTime expected = QDateTime::fromMSecsSinceEpoch(1693972800000).toLocalTime();
        for (const auto &message : messages)
            QCOMPARE(*message.createdAt, expected);
        // A help entry is closed from the start, so no finish card is scheduled for it.
        QCOMPARE(timers.started.size(), 0);
    }

    // The ticket's own text first, then each reply by its author; an empty reply text leaves only
    // its images, and support's replies are support's.
    void conversationFollowsTheReplies() {
        // Single quotes stand for double ones, to keep the JSON readable here.
        demo().ticketReplies[1000] = nlohmann::ordered_json::parse(
            QByteArray("[{'replyId':1,'orderId':1000,'replyContent':'','images':['https://"
                       "127.0.0.1/a.png',"
                       "'https://127.0.0.1/b.png'],'createTimestamp':1733000300000,'type':'1'},"
                       "{'replyId':2,'orderId':1000,'replyContent':'We see it','images':[],"
                       "'createTimestamp':9000000000000000,'type':'0'}]")
                .replace('\'', '"')
                .toStdString());
        FakeOneShots timers;
        TicketConversation conversation(demoTicket(), timers.source());
        await(conversation.start());
        QVERIFY(!conversation.closed());
        const QString support = app::AppContext::instance().config().displayName;
        QCOMPARE(kinds(*conversation.model()),
                 (QStringList{QStringLiteral("text:mine:The connection drops at night"),
                              QStringLiteral("image:mine:https://127.0.0.1/a.png"),
                              QStringLiteral("image:mine:https://127.0.0.1/b.png"),
                              QStringLiteral("text:") + support + QStringLiteral(":We see it")}));
        // The stamp out of range costs that message its time, nothing more.
        QVERIFY(!conversation.model()->messages().last().createdAt);
        QVERIFY(conversation.model()->messages().first().createdAt);
        // Support's messages carry the configured display name as their author id, so resolving
        // that id gives the same name back. An id that belongs to nobody in the conversation
        // resolves to a user without a name.
        QCOMPARE(conversation.resolveUser(support).name.value_or(QString()), support);
        QVERIFY(!conversation.resolveUser(QStringLiteral("stranger")).name);
    }

    void failedConversationKeepsTheTicketsOwnText() {
        server().setFault(
            api + QStringLiteral("/desc/query"),
            vendorsim::Fault::errorReply(500, QStringLiteral("ERR"), QStringLiteral("no replies")));
        FakeOneShots timers;
        TicketConversation conversation(demoTicket(), timers.source());
        await(conversation.start());
        QCOMPARE(kinds(*conversation.model()),
                 QStringList{QStringLiteral("text:mine:The connection drops at night")});
        // Here the server's own message reaches the user, unlike a failed list query. The overlay
        // must be gone and no timer may be waiting, because no support answer was loaded.
        QCOMPARE(m_toasts, QStringList{QStringLiteral("no replies")});
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
        QCOMPARE(timers.started.size(), 0);
    }

    // 10 s after each load with a support answer the card appears once; a reload drops it and
    // its new timer brings it back; the details page closing cancels the timer.
    void finishCardFollowsEachLoad() {
        FakeOneShots timers;
        auto conversation = std::make_unique<TicketConversation>(demoTicket(), timers.source());
        await(conversation->start());
        QCOMPARE(timers.started.size(), 1);
        QCOMPARE(timers.started[0].delay, std::chrono::milliseconds(10s));
        QVERIFY(!conversation->model()->contains(QStringLiteral("finish")));
        // Runs the action at once, so the test need not wait the ten seconds.
        timers.fireLive();
        QCOMPARE(conversation->model()->messages().last().kind, MessageKind::finish);
        // The card is already there, so this second request must add nothing; the count below
        // stays at 1.
        conversation->showFinishCard();
        // Taken with the card in place, which is why the reload that drops it leaves one row
        // fewer.
        const int rows = conversation->model()->rowCount();
        QCOMPARE(std::count_if(conversation->model()->messages().cbegin(),
                               conversation->model()->messages().cend(),
                               [](const auto &m) { return m.kind == MessageKind::finish; }),
                 1);

        await(conversation->loadConversation());
        QVERIFY(!conversation->model()->contains(QStringLiteral("finish")));
        QCOMPARE(conversation->model()->rowCount(), rows - 1);
        // The fake has recorded two timers by now, but the reload let go of the first handle. Were
        // the old one kept, two timers would be live and the card could come up early.
        QCOMPARE(timers.live(), 1);
        await(conversation->loadConversation());
        QCOMPARE(timers.live(), 1);
        conversation->cancelFinishTimer();
        QCOMPARE(timers.live(), 0);
        // Nothing is live after the cancel, so no action runs and the card stays away.
        timers.fireLive();
        QVERIFY(!conversation->model()->contains(QStringLiteral("finish")));
    }

    // Each row breaks one of the two conditions for the card and keeps the other: the first is
    // closed but has a support reply, the second is open but its reply is the user's.
    void noFinishCardWithoutSupportOrWhenClosed_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("replyType");
        QTest::newRow("closed") << "2"
                                << "0";
        QTest::newRow("only the user's replies") << "1"
                                                 << "1";
    }
    void noFinishCardWithoutSupportOrWhenClosed() {
        QFETCH(QString, status);
        QFETCH(QString, replyType);
        // The stored JSON is changed before demoTicket() reads it. The status reaches the
        // conversation through the ticket, the reply type through the query that start() makes.
        demo().tickets[0]["orderStatus"] = status.toStdString();
        demo().ticketReplies[1000][0]["type"] = replyType.toStdString();
        FakeOneShots timers;
        TicketConversation conversation(demoTicket(), timers.source());
        await(conversation.start());
        QCOMPARE(conversation.closed(), status == QLatin1String("2"));
        QCOMPARE(timers.started.size(), 0);
    }

    void modelIgnoresADuplicateAndHeadsEachDay() {
        ConversationModel model;
        const QDateTime day = QDateTime(QDate(2024, 5, 1), QTime(9, 0));
        auto message = [](const char *id, std::optional<QDateTime> at) {
            return app::diagnostics::ConversationMessage{QString::fromLatin1(id), MessageKind::text,
                                                         QStringLiteral("mine"),  at,
                                                         QStringLiteral("x"),     QString()};
        };
        // Two messages an hour apart on one day, one without a time, and one a day later. The
        // first heads its day, the second shares it, the third has no day to show, and the fourth
        // opens a new one, although its direct neighbour has no time to compare with.
        model.replace({message("a", day), message("b", day.addSecs(3600)),
                       message("c", std::nullopt), message("d", day.addDays(1))});
        // A message counts as a duplicate by its id alone: this "b" has a different time from the
        // one in the model and is still turned away.
        QVERIFY(!model.append(message("b", day)));
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE((QList<bool>{model.showsHeader(0), model.showsHeader(1), model.showsHeader(2),
                              model.showsHeader(3)}),
                 (QList<bool>{true, false, false, true}));
    }

    // The ticket reaches the stand-in with the archive first and the images in the order picked,
    // each with the type its content has; the text and the file names arrive intact.
    void createSendsArchiveThenImagesInOrder() {
        // Puts a line into the operation log so that the archive has an operation.log to pack. The
        // folder may not exist yet, and closing the file flushes the line before the archive is
        // made.
        const QString logPath = await(app::operationLogPath());
        QDir().mkpath(QFileInfo(logPath).absolutePath());
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::Append));
        log.write("a line\n");
        log.close();
        // The ampersand, the quotes and the space would break a request whose query or part
        // headers were not escaped. The names also sort the other way round from the order they
        // are passed in, so a sorted upload would fail the checks below.
        const QString second = writeImage(m_files.filePath(QStringLiteral("b & \"c\".png")), "PNG");
        const QString first = writeImage(m_files.filePath(QStringLiteral("first shot.jpg")), "JPG");

        const bool sent = await(app::diagnostics::submitTicket(QStringLiteral("Slow & odd \"x\""),
                                                               QStringList{first, second}));
        QVERIFY(sent);
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
        QCOMPARE(m_toasts, QStringList{QStringLiteral("submitSuccess")});
        QCOMPARE(server().requestsTo(api + QStringLiteral("/create")), 1);
        const vendorsim::JournalEntry *create = lastRequestTo(api + QStringLiteral("/create"));
        QVERIFY(create);
        QCOMPARE(create->queryValue(QStringLiteral("content")).value_or(QString()),
                 QStringLiteral("Slow & odd \"x\""));
        QCOMPARE(create->partNames(),
                 (QStringList{QStringLiteral("vantoZip"), QStringLiteral("vantoImage"),
                              QStringLiteral("vantoImage")}));
        QCOMPARE(create->parts[1].fileName, QStringLiteral("first shot.jpg"));
        QCOMPARE(create->parts[1].contentType, QByteArray("image/jpeg"));
        QCOMPARE(create->parts[2].fileName, QStringLiteral("b & \"c\".png"));
        QCOMPARE(create->parts[2].contentType, QByteArray("image/png"));
        QCOMPARE(create->parts[2].content, readFile(second));
        QVERIFY(zipEntries(create->parts[0].content).contains(QStringLiteral("operation.log")));
        QCOMPARE(archivesLeft(), QStringList());

        // The created ticket has no invented reply and its images come back as https URLs.
        const auto &ticket = demo().tickets.back();
        QVERIFY(!ticket.contains("type"));
        // Looking up a missing order adds an empty entry to the map, and its size is 0 too, so
        // this holds whether or not the server stored a reply list. The next init removes the
        // entry.
        QCOMPARE(demo().ticketReplies[ticket["orderId"].get<qint64>()].size(), 0u);
        QCOMPARE(ticket["images"].size(), 2u);
        QVERIFY(QString::fromStdString(ticket["images"][0].get<std::string>())
                    .startsWith(server().baseUrl().toString() + QLatin1Char('/')));
    }

    // Logs that cannot be packed still let the ticket go, with the empty archive, and the
    // overlay closes.
    void createWithUnpackableLogsSendsTheEmptyArchive() {
        const QString directory = await(app::getDataDirectory());
        const QDateTime now = QDateTime::currentDateTime();
        // A folder where the archive should go; an archive of an earlier test makes way first.
        for (const QDateTime &at : {now, now.addSecs(60)}) {
            const QString path =
                directory + QLatin1Char('/') + app::diagnostics::diagnosisArchiveName(at);
            QFile::remove(path);
            QVERIFY(QDir().mkpath(path));
        }
        const bool sent =
            await(app::diagnostics::submitTicket(QStringLiteral("no logs"), QStringList()));
        // The folders are removed before the checks, because a failed QVERIFY leaves the function
        // at once and would leave them in the data folder for later tests.
        for (const QDateTime &at : {now, now.addSecs(60)})
            QDir(directory + QLatin1Char('/') + app::diagnostics::diagnosisArchiveName(at))
                .removeRecursively();
        QVERIFY(sent);
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
        const vendorsim::JournalEntry *create = lastRequestTo(api + QStringLiteral("/create"));
        QVERIFY(create);
        QCOMPARE(create->partNames(), QStringList{QStringLiteral("vantoZip")});
        QCOMPARE(create->parts[0].content, app::diagnostics::emptyArchiveBytes());
    }

    void createRefusesAnEmptyText() {
        QVERIFY(!await(app::diagnostics::submitTicket(QString(), QStringList())));
        QCOMPARE(m_toasts, QStringList{QStringLiteral("feedbackContentEmpty")});
        // The text is checked before anything is sent, so not even a report reaches the server.
        QCOMPARE(server().journal().size(), 0);
    }

    void failedCreateShowsTheMessageAndReports() {
        server().setFault(
            api + QStringLiteral("/create"),
            vendorsim::Fault::errorReply(500, QStringLiteral("ERR"), QStringLiteral("try later")));
        QVERIFY(!await(app::diagnostics::submitTicket(QStringLiteral("x"), QStringList())));
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
        QCOMPARE(m_toasts, QStringList{QStringLiteral("try later")});
        // The archive is deleted after a failed upload just as after a successful one.
        QCOMPARE(archivesLeft(), QStringList());
        // The error report may arrive after submitTicket has returned. QTRY_COMPARE keeps the
        // event loop running and checks again until the count is 1 or its time is up.
        QTRY_COMPARE(
            server().requestsTo(QStringLiteral("/vantoClient/api/client/exception/checkPoint")), 1);
    }

    // An accepted answer is stored as the user's with its image, and the conversation reloads;
    // one that is not accepted says so and reports false, so the composer keeps it.
    void replyIsStoredAsTheUsers() {
        const QString image = writeImage(m_files.filePath(QStringLiteral("reply.png")), "PNG");
        FakeOneShots timers;
        TicketConversation conversation(demoTicket(), timers.source());
        await(conversation.start());
        QVERIFY(await(conversation.reply(QStringLiteral("It is back"), QStringList{image})));
        const auto &stored = demo().ticketReplies[1000].back();
        QCOMPARE(stored["type"].get<std::string>(), std::string("1"));
        QCOMPARE(stored["replyContent"].get<std::string>(), std::string("It is back"));
        QCOMPARE(stored["images"].size(), 1u);
        const auto &messages = conversation.model()->messages();
        // A reply with text and one image becomes two messages, so after the reload the text is
        // last but one and the image is last. No finish card follows them, since the reload's
        // timer has not been fired.
        QCOMPARE(messages[messages.size() - 2].text, QStringLiteral("It is back"));
        QCOMPARE(messages.last().kind, MessageKind::image);
        QCOMPARE(messages.last().authorId, QStringLiteral("mine"));

        server().setFault(
            api + QStringLiteral("/reply"),
            vendorsim::Fault::errorReply(500, QStringLiteral("ERR"), QStringLiteral("not now")));
        QVERIFY(!await(conversation.reply(QStringLiteral("again"), QStringList())));
        QCOMPARE(m_toasts.last(), QStringLiteral("not now"));
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
        // The two answers above are in the journal already, so the empty one is judged by the
        // count not growing instead of by zero.
        const int before = server().requestsTo(api + QStringLiteral("/reply"));
        QVERIFY(!await(conversation.reply(QString(), QStringList())));
        QCOMPARE(server().requestsTo(api + QStringLiteral("/reply")), before);
    }

    void closeMarksTheTicketClosed() {
        // Closing needs no loaded conversation: start() is not called, and the timer source is
        // left at its default because no timer comes into play.
        TicketConversation conversation(demoTicket());
        QVERIFY(await(conversation.closeTicket()));
        QCOMPARE(demo().tickets[0]["orderStatus"].get<std::string>(), std::string("2"));
        const vendorsim::JournalEntry *close = lastRequestTo(api + QStringLiteral("/close"));
        QCOMPARE(nlohmann::ordered_json::parse(close->body.toStdString())["orderId"].get<qint64>(),
                 1000);
        QCOMPARE(m_toasts, QStringList{QStringLiteral("submitSuccess")});
    }

    // The support desk's knob sets the unread flag; reading the conversation clears it.
    void supportReplyIsUnreadUntilRead() {
        QVERIFY(server().addSupportReply(demo(), 1000, QStringLiteral("Fixed now")));
        QVERIFY(demo().hasUnreadReply);
        QCOMPARE(demo().tickets[0]["userReadStatus"].get<std::string>(), std::string("0"));
        // An order the account does not have is refused, and the knob reports it by returning
        // false.
        QVERIFY(!server().addSupportReply(demo(), 4242, QStringLiteral("nobody")));
        FakeOneShots timers;
        TicketConversation conversation(demoTicket(), timers.source());
        await(conversation.start());
        QCOMPARE(conversation.model()->messages().last().text, QStringLiteral("Fixed now"));
        QVERIFY(!demo().hasUnreadReply);
        QCOMPARE(demo().tickets[0]["userReadStatus"].get<std::string>(), std::string("1"));
    }

    // "attached" is how many images the ticket holds already and "expected" how many it holds
    // afterwards, old ones included. The limit is 4: two attached and three picked would make 5,
    // so none is taken and the toast names the 2 places left, while two and two just fit.
    void pickKeepsTheLimit_data() {
        QTest::addColumn<int>("attached");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QStringList>("toasts");
        const QStringList three{"1.png", "2.jpg", "3.jpeg"};
        QTest::newRow("three with two attached")
            << 2 << three << 2 << QStringList{"selectionFailedMaximumSelected 2"};
        QTest::newRow("two with two attached") << 2 << three.mid(0, 2) << 4 << QStringList();
        QTest::newRow("a picture named otherwise")
            << 0 << QStringList{"photo.bin"} << 1 << QStringList();
        // Only files that pass the content check count towards the limit. Two attached and three
        // picked would be 5, but two of the three are refused, so 1.png makes it 3. The two
        // refusals share one toast.
        QTest::newRow("other kinds refused")
            << 2 << QStringList{"1.png", "x.gif", "renamed text"} << 3 << QStringList{"error"};
        QTest::newRow("30 MiB image refused")
            << 1 << QStringList{"30 MiB image", "2.jpg"} << 2 << QStringList{"error"};
        QTest::newRow("20 MiB image taken")
            << 1 << QStringList{"20 MiB image"} << 2 << QStringList();
        QTest::newRow("unreadable refused")
            << 0 << QStringList{"unreadable"} << 0 << QStringList{"error"};
        // A cancelled chooser answers with an empty list, which leaves the attachments as they are
        // and shows nothing.
        QTest::newRow("cancelled") << 1 << QStringList() << 1 << QStringList();
    }
    // What the chooser answers is taken by its content: JPEG and PNG pictures up to 20 MiB,
    // whatever their names; anything else is refused with the "error" toast.
    void pickKeepsTheLimit() {
        QFETCH(int, attached);
        QFETCH(QStringList, chosen);
        QFETCH(int, expected);
        QFETCH(QStringList, toasts);
        QStringList list;
        // These files do not exist. Images attached earlier must come through without being read
        // again, or they would be refused here.
        for (int i = 0; i < attached; ++i)
            list << QStringLiteral("/held/%1.png").arg(i);
        QStringList paths;
        for (const QString &name : chosen) {
            const QString path = m_files.filePath(name);
            // The endings and fixed names decide how each file is made; a name that fits none of
            // them is passed to writeRefused as its kind.
            if (name.endsWith(QLatin1String(".png")) || name.endsWith(QLatin1String(".bin"))) {
                paths << writeImage(path, "PNG");
            } else if (name.endsWith(QLatin1String(".jpg")) ||
                       name.endsWith(QLatin1String(".jpeg"))) {
                paths << writeImage(path, "JPG");
            } else if (name.endsWith(QLatin1String(".gif"))) {
                // Only the GIF signature is real and the rest is filler. Qt has no GIF writer, and
                // the signature is enough to make this something other than a JPEG or PNG.
                fakes::writeFile(path, QByteArray("GIF89a") + QByteArray(16, '\x01'));
                paths << path;
            } else if (name == QLatin1String("20 MiB image")) {
                // Exactly the largest size allowed, so this row shows that the bound itself is
                // still accepted.
                paths << writeImageOfSize(path, app::diagnostics::maxAttachmentBytes);
            } else {
                paths << writeRefused(m_files, name);
            }
        }
        // A coroutine lambda keeps its captures in the lambda object, not in the coroutine's
        // frame, so that object has to live until the task is done. Naming it here makes it
        // outlive the await.
        auto chooser = [paths]() -> QCoro::Task<QStringList> { co_return paths; };
        const QStringList after = await(app::diagnostics::pickAttachmentImages(list, chooser));
        QCOMPARE(after.size(), expected);
        // The images held before stay in front and in their order; new ones are added behind them.
        QCOMPARE(after.mid(0, attached), list);
        QCOMPARE(m_toasts, toasts);
    }

    // A picked file that cannot go as it is now is refused when the ticket or the answer is sent:
    // the "error" toast, nothing sent, nothing said to be sent, and the overlay closed.
    void aFileThatCannotGoIsRefusedWhenSent_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("flow");
        // Three kinds of file by three ways of sending give nine rows, named like "unreadable,
        // reply page".
        for (const char *kind : {"renamed text", "30 MiB image", "unreadable"})
            for (const char *flow : {"create", "reply", "reply page"})
                QTest::addRow("%s, %s", kind, flow) << kind << flow;
    }
    void aFileThatCannotGoIsRefusedWhenSent() {
        QFETCH(QString, kind);
        QFETCH(QString, flow);
        // The first picture is fine and the second is not, which shows that one bad file stops the
        // whole ticket or answer instead of being left out of it.
        const QStringList images{writeImage(m_files.filePath(QStringLiteral("fine.png")), "PNG"),
                                 writeRefused(m_files, kind)};
        // Starts as true so that the check for a refusal can pass only if the chosen flow really
        // returned false.
        bool sent = true;
        if (flow == QLatin1String("create")) {
            sent = await(app::diagnostics::submitTicket(QStringLiteral("with a picture"), images));
        } else if (flow == QLatin1String("reply")) {
            FakeOneShots timers;
            TicketConversation conversation(demoTicket(), timers.source());
            await(conversation.start());
            // Loading the conversation sends requests of its own. Clearing here leaves only what
            // the answer itself causes.
            m_toasts.clear();
            server().clearJournal();
            sent = await(conversation.reply(QStringLiteral("see the picture"), images));
        } else {
            sent = await(app::diagnostics::replyFromReplyPage(
                demoTicket(), QStringLiteral("see the picture"), images));
        }
        QVERIFY(!sent);
        QCOMPARE(m_toasts, QStringList{QStringLiteral("error")});
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
        QCOMPARE(server().requestsTo(api + QStringLiteral("/create")), 0);
        QCOMPARE(server().requestsTo(api + QStringLiteral("/reply")), 0);
        QCOMPARE(archivesLeft(), QStringList());
    }

    // The chooser opens on its first filter: it shows every kind of image an attachment may be.
    void chooserOpensOnAFilterOfEveryAttachableImage() {
        // Takes the place of the host's file selector and records the calls made to it. No files
        // come back from it, so the chooser's result is an empty list.
        fakes::FakeHostChannel selector(QStringLiteral("file_selector"));
        QCOMPARE(await(app::diagnostics::chooseImageFiles()), QStringList());
        QCOMPARE(selector.methods(), QStringList{QStringLiteral("openFiles")});
        const QVariantList groups =
            selector.calls().first().arguments.toMap().value(QStringLiteral("typeGroups")).toList();
        QVERIFY(!groups.isEmpty());
        const QStringList first =
            groups.first().toMap().value(QStringLiteral("extensions")).toStringList();
        for (const char *kind : {"jpg", "jpeg", "png", "gif", "bmp", "webp", "heic"}) {
            const QString extension = QString::fromLatin1(kind);
            // Checks both directions: jpg, jpeg and png must be in the first filter, and the four
            // other kinds must not be. The message names the extension that failed.
            QVERIFY2(first.contains(extension) ==
                         (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg") ||
                          extension == QLatin1String("png")),
                     kind);
        }
        // The kinds one by one follow it.
        QStringList labels;
        for (const QVariant &group : groups)
            labels << group.toMap().value(QStringLiteral("label")).toString();
        QCOMPARE(labels.mid(1), (QStringList{QStringLiteral("JPEGs"), QStringLiteral("PNGs")}));
    }

    // The boundaries of each unit. Counts are rounded down, so 119 s is 1 minute and 729 days are
    // 1 year, but less than a minute still shows 1. Months have 30 days and years 365, so 364 days
    // give 364 / 30 = 12 months instead of a year. A stamp in the future is shown as 1 minute.
    void ticketAge_data() {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("expected");
        const qint64 minute = 60, hour = 3600, day = 86400;
        // The cast is needed because the column is declared as qint64 and Qt Test insists on the
        // exact type; the other rows get it from the qint64 constants.
        QTest::newRow("59 s") << qint64(59) << "minutesAgo 1";
        QTest::newRow("1 min 59 s") << minute + 59 << "minutesAgo 1";
        QTest::newRow("59 min") << 59 * minute << "minutesAgo 59";
        QTest::newRow("23 h 59 min") << 23 * hour + 59 * minute << "hoursAgo 23";
        QTest::newRow("29 days") << 29 * day << "daysAgo 29";
        QTest::newRow("30 days") << 30 * day << "monthsAgo 1";
        QTest::newRow("364 days") << 364 * day << "monthsAgo 12";
        QTest::newRow("365 days") << 365 * day << "yearsAgo 1";
        QTest::newRow("729 days") << 729 * day << "yearsAgo 1";
        QTest::newRow("future") << -5 * day << "minutesAgo 1";
    }
    void ticketAge() {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, expected);
        // The current time is passed in, so the results do not depend on when the test runs. The
        // stamp is counted back from the same value, so the time zone cancels out.
        const QDateTime now(QDate(2024, 6, 1), QTime(12, 0));
        const qint64 stamp = now.toMSecsSinceEpoch() - secondsAgo * 1000;
        QCOMPARE(app::diagnostics::formatTicketAge(stamp, now), expected);
    }

    // A stamp beyond the dates' range is aged from the range's end, 8.64e15 ms from the epoch,
    // as a conversation dates it.
    void ticketAgeOfAStampOutOfRange() {
        const QDateTime now(QDate(2024, 6, 1), QTime(12, 0));
        const qint64 limit = 8640000000000000;
        // The distance from the range's lower end to now, in whole days and then in years of 365
        // days. With noon read as UTC that is 100019875 days, or 274027 years.
        const qint64 years = (now.toMSecsSinceEpoch() + limit) / 86400000 / 365;
        QCOMPARE(app::diagnostics::formatTicketAge(qint64(-9e18), now),
                 QStringLiteral("yearsAgo %1").arg(years));
        // The smallest qint64 is the hard case: subtracting it from the current time would
        // overflow, so the stamp has to be brought into range before the age is computed.
        QCOMPARE(app::diagnostics::formatTicketAge(std::numeric_limits<qint64>::min(), now),
                 QStringLiteral("yearsAgo %1").arg(years));
        // The upper end of the range is still far in the future, so it is shown like any other
        // future stamp.
        QCOMPARE(app::diagnostics::formatTicketAge(qint64(9e18), now),
                 QStringLiteral("minutesAgo 1"));
    }
};

int main(int argc, char **argv) {
    // Has to come before the application object, so that what it prepares is in place when Qt
    // starts up. The application in turn must exist before the tests wait on tasks, since that
    // needs an event loop.
    BackendFixture::prepareEnvironment();
    QGuiApplication application(argc, argv);
    TestSupportTickets test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_supporttickets.moc"
