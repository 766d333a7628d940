#include "tests/api/backendfixture.h"

#include "app/api/backendapi.h"
#include "app/diagnostics/ticketunread.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "tests/fakes/awaittask.h"

#include <QCoreApplication>
#include <QTest>

// outcomes_data has a column of this type, and QTest needs a meta-type to store and fetch such a
// value.
Q_DECLARE_METATYPE(vendorsim::Fault)

using fakes::awaitDone;

namespace {

const QString unreadPath = QStringLiteral("/vantoClient/api/workTicket/unread/query");

vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

vendorsim::Fault replyWith(int status, const char *body) {
    vendorsim::Fault fault;
    fault.status = status;
    fault.body = QByteArray(body);
    return fault;
}

} // namespace

class TestTicketUnread : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        (void)BackendFixture::instance();
        BackendFixture::instance().signInDemoAccount();
    }

    void init() {
        server().clearFaults();
        server().clearJournal();
    }

    void unansweredTicketSetsTheFlag() {
        // A reference into the server's live account, not a copy: the next reply follows from the
        // change, and later tests would see it too.
        auto &demo =
            server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail));
        demo.hasUnreadReply = true;
        app::SessionState state;
        awaitDone(app::diagnostics::fetchTicketUnreadFlag(app::workTicketApi(), &state));
        // Put back before the checks, since a failing QVERIFY returns at once and would skip it.
        demo.hasUnreadReply = false;

        QVERIFY(state.hasUnreadTicketReply().value());
        // The count covers this fetch alone, because init emptied the journal.
        QCOMPARE(server().journal().size(), 1);
        const vendorsim::JournalEntry &request = server().journal().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, unreadPath);
        QVERIFY(request.query.isEmpty());
        QCOMPARE(request.header("x-token"), QByteArray(vendorsim::BackendServer::demoToken));
    }

    // Every outcome but a success whose data says flag true leaves the flag false, also when it
    // was set before.
    void outcomes_data() {
        QTest::addColumn<vendorsim::Fault>("fault");
        QTest::addColumn<bool>("expected");
        QTest::newRow("flag true, two unread")
            << replyWith(200, R"({"code":"200","msg":"ok","success":true,
                                 "data":{"flag":true,"unReadCount":2}})")
            << true;
        QTest::newRow("flag false") << replyWith(200, R"({"code":"200","msg":"ok","success":true,
                                 "data":{"flag":false,"unReadCount":0}})")
                                    << false;
        QTest::newRow("data without flag")
            << replyWith(200, R"({"code":"200","msg":"ok","success":true,
                                 "data":{"unReadCount":3}})")
            << false;
        QTest::newRow("data null")
            << replyWith(200, R"({"code":"200","msg":"ok","success":true,"data":null})") << false;
        QTest::newRow("data not an object")
            << replyWith(200, R"({"code":"200","msg":"ok","success":true,"data":[true]})") << false;
        QTest::newRow("error status")
            << vendorsim::Fault::errorReply(500, QStringLiteral("SYS_ERR"), QStringLiteral("down"))
            << false;
        QTest::newRow("not JSON") << vendorsim::Fault::nonJsonBody() << false;
        vendorsim::Fault dropped;
        dropped.dropConnection = true;
        QTest::newRow("no reply") << dropped << false;
    }

    void outcomes() {
        QFETCH(vendorsim::Fault, fault);
        QFETCH(bool, expected);
        server().setFault(unreadPath, fault);
        app::SessionState state;
        // Starts from the opposite value, so a fetch that leaves the flag untouched fails: for
        // "data null" it starts true and must end false.
        state.hasUnreadTicketReply() = !expected;
        awaitDone(app::diagnostics::fetchTicketUnreadFlag(app::workTicketApi(), &state));
        QCOMPARE(state.hasUnreadTicketReply().value(), expected);
    }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestTicketUnread test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ticketunread.moc"
