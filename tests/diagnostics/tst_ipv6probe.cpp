// The IPv6 probe and the trace source against the backend stand-in's trace page, reached over the
// IPv6 loopback ::1 with the trace URL "https://[::1]:<port>/cdn-cgi/trace".
#include "tests/api/backendfixture.h"

#include "app/diagnostics/diagnosticshooks.h"
#include "app/diagnostics/ipinfo.h"
#include "app/frame/preferencestore.h"
#include "app/frame/userstore.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTest>

#include <memory>

// Lets a Fault be stored in a QVariant, which a QTest data column needs.
Q_DECLARE_METATYPE(vendorsim::Fault)

namespace {

const QString tracePath = QStringLiteral("/cdn-cgi/trace");
const QString ipInfoPath = QStringLiteral("/getIpInfo");

// The port the stand-in takes on ::1; 0 when the machine has no IPv6 loopback.
quint16 ipv6Port = 0;

vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

QList<vendorsim::JournalEntry> requestsTo(const QString &path) {
    QList<vendorsim::JournalEntry> found;
    for (const auto &entry : server().journal()) {
        if (entry.path == path)
            found.append(entry);
    }
    return found;
}

// Runs a task to its end in a local event loop and hands back its value; the optional is filled
// once waitFor() returns.
template <typename T> T await(QCoro::Task<T> task) {
    std::optional<T> result;
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T> *out) -> QCoro::Task<> {
        *out = co_await std::move(inner);
    }(std::move(task), &result));
    return std::move(*result);
}

// Builds a plain-text answer like the trace page's own, so a replaced reply differs in status and
// body, not in content type.
vendorsim::Fault replyWith(int status, const QByteArray &body) {
    vendorsim::Fault fault;
    fault.status = status;
    fault.body = body;
    fault.contentType = "text/plain";
    return fault;
}

} // namespace

class TestIpv6Probe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Skipping here skips every case, since none can run without the loopback address.
        if (ipv6Port == 0)
            QSKIP("this machine has no IPv6 loopback");
        (void)BackendFixture::instance();
        // Needs the very port already written into the settings. Another process may have taken it
        // in the meantime, so a failure is reported with the server's error text.
        QVERIFY2(server().listenIpv6Loopback(ipv6Port), qPrintable(server().errorString()));
        QCoro::waitFor(app::loadPreferenceStore());
        app::diagnostics::diagnosticsHooks().showToast = [](const QString &) {};
    }

    void init() {
        (void)app::preferenceStore().removePreferenceKey(QStringLiteral("ipInfo"));
        server().clearFaults();
        server().clearJournal();
        // With the mode off, the page reports the address the socket saw, which the expected ::1
        // depends on.
        server().setTraceIpv6Mode(false);
        BackendFixture::instance().signInDemoAccount();
    }

    void probeOverIpv6_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("connected");
        // No replacement: the page reports ::1, the address the socket saw.
        QTest::newRow("page sees an ipv6 client") << 0 << QByteArray() << true;
        QTest::newRow("page sees an ipv4 client")
            << 200 << QByteArray("fl=1\nip=192.0.2.1\nloc=DE\n") << false;
        QTest::newRow("page unavailable") << 503 << QByteArray("busy") << false;
    }
    // Reaching the page over IPv6 is not enough: the page must also report an IPv6 client. Status
    // 0 in a row means that no fault is set and the page answers by itself.
    void probeOverIpv6() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, connected);
        if (status != 0)
            server().setFault(tracePath, replyWith(status, body));

        QCOMPARE(await(app::diagnostics::hasIpv6Connectivity()), connected);

        const auto requests = requestsTo(tracePath);
        // One request even for the 503 row: the probe does not retry.
        QCOMPARE(requests.size(), 1);
        // Shows that the connection really used IPv6, which the probe's answer alone would not
        // prove.
        QCOMPARE(requests.first().peerAddress.protocol(), QAbstractSocket::IPv6Protocol);
        QCOMPARE(requests.first().header("host").value_or(QByteArray()),
                 QStringLiteral("[::1]:%1").arg(ipv6Port).toLatin1());
    }

    // The connect flow awaits the probe: a page that completes its handshake and then never
    // finishes its answer ends the probe within its bound, as false.
    void aPageThatStallsAfterTheHandshakeEndsTheProbe_data() {
        QTest::addColumn<vendorsim::Fault>("fault");
        vendorsim::Fault silent;
        // Two minutes is far beyond the 600 ms limit, so no answer can arrive while the case runs.
        silent.delay = std::chrono::minutes(2);
        QTest::newRow("no answer") << silent;
        // The body names an IPv6 address and would give true if it were read in full; false shows
        // that an unfinished answer is not used.
        vendorsim::Fault headersOnly = replyWith(200, "fl=1\nip=::1\nloc=DE\n");
        headersOnly.stallAfterHeaders = true;
        QTest::newRow("headers and no body") << headersOnly;
        vendorsim::Fault partOfTheBody = replyWith(200, "fl=1\nip=::1\nloc=DE\n");
        // Five bytes are exactly "fl=1\n", so the transfer stops just before the ip line.
        partOfTheBody.stallAfterBodyBytes = 5;
        QTest::newRow("part of the body") << partOfTheBody;
    }
    void aPageThatStallsAfterTheHandshakeEndsTheProbe() {
        QFETCH(vendorsim::Fault, fault);
        server().setFault(tracePath, fault);
        BackendFixture::instance().clearLog();
        app::diagnostics::Ipv6ProbeOptions options;
        options.requestTimeout = std::chrono::milliseconds(600);

        // Shared with the probe, which outlives this function when it never ends.
        const auto answer = std::make_shared<std::optional<bool>>();
        QCoro::connect(app::diagnostics::hasIpv6Connectivity(options), &server(),
                       [answer](bool connected) { *answer = connected; });
        // Polls for up to 3 s, five times the probe's own limit, so a probe that never ends fails
        // the case instead of hanging it.
        QTRY_VERIFY_WITH_TIMEOUT(answer->has_value(), 3000);
        QCOMPARE(**answer, false);
        QCOMPARE(requestsTo(tracePath).size(), 1);
        // False is also the answer to other failures; the log line shows that the time limit
        // caused this one.
        QVERIFY(BackendFixture::instance().logEntries().contains(
            QStringLiteral("https://[::1]:%1/cdn-cgi/trace timeout").arg(ipv6Port)));
    }

    // A backend status of 500 sends the look-up to the trace page, whose record is returned and
    // also stored under the trace source's name.
    void traceSourceAnswersWhenTheBackendFails() {
        server().setFault(ipInfoPath, replyWith(500, "{}"));
        app::diagnostics::IpInfoFetchOptions options;
        // Finishes at once, so any retry would go ahead without a real delay.
        options.wait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };

        const auto info = await(app::diagnostics::fetchIpInfo(options));

        QVERIFY(info);
        QCOMPARE(info->outIp, std::optional<QString>(QStringLiteral("::1")));
        QCOMPARE(info->countryCode, std::optional<QString>(QStringLiteral("DE")));
        QCOMPARE(info->ipInfoSource->name, std::optional<QString>(QStringLiteral("cloudflare")));
        QCOMPARE(app::readStringSetting(QStringLiteral("ipInfo")),
                 QStringLiteral(R"({"outIp":"::1","countryCode":"DE",)"
                                R"("ipInfoSource":{"name":"cloudflare"}})"));
        const auto traces = requestsTo(tracePath);
        QCOMPARE(traces.size(), 1);
        // The header must be missing altogether, since the trace page has no business with the
        // session token.
        QVERIFY(!traces.first().header("x-token"));
    }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    // A free port on ::1 for the trace URL, which the settings must hold before anything reads
    // them; the stand-in takes it over in initTestCase.
    {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHostIPv6, 0))
            ipv6Port = probe.serverPort();
    }
    // Without an IPv6 loopback the port stays 0, the setting is left alone and initTestCase()
    // skips the run.
    if (ipv6Port != 0)
        BackendFixture::overrideSetting(
            "ipTraceUrl", QStringLiteral("https://[::1]:%1/cdn-cgi/trace").arg(ipv6Port));
    TestIpv6Probe test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ipv6probe.moc"
