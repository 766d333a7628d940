/*
 * Exercises the network diagnosis from its address-range and registry helpers up to whole runs
 * that check connection, other VPNs, proxy and DNS and then pack and upload the logs. Small
 * helpers come first: coroutines that answer at once or after a short pause, readers that open an
 * archive held in memory, a DNS server that stays silent, and a fake machine whose fields feed the
 * environment handed to a run. The tests share one backend fixture with its server, journal, log
 * and data directory; a setup step clears the faults, journal and log before each test, while
 * files on disk stay unless a test removes them.
 */
#include "tests/api/backendfixture.h"
#include "tests/fakes/filecontents.h"
#include "tests/fakes/filemode.h"

#include "app/api/backendapi.h"
#include "app/api/connectivity.h"
#include "app/api/endpoints.h"
#include "app/api/requestpipeline.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/diagnostics/logarchive.h"
#include "app/diagnostics/networkchecks.h"
#include "app/diagnostics/networkdiagnosis.h"
#include "app/frame/appfiles.h"
#include "app/frame/preferencestore.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QUdpSocket>
#include <QtEndian>

#include <qcoro/qcorotimer.h>

#include <zip.h>

#include <unistd.h>

using app::diagnostics::DiagnosisEnvironment;
using app::diagnostics::HostLookup;
using app::diagnostics::NetworkDiagnosis;
using platform::ConnectivityKind;
namespace States = app::diagnostics::DiagnosisStates;
using namespace std::chrono_literals;

using fakes::writeFile;

namespace {

// Faults are set on this path and journal entries are picked out by it, so other requests in the
// journal are not taken for uploads.
const QString uploadPath = QStringLiteral("/vantoClient/api/report/diagLog/upload");

vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

// Runs a task to its end from plain code by spinning an event loop. The inner coroutine returns
// nothing and moves the value into the optional, so T needs no default constructor. The task and
// the pointer go in as parameters because a coroutine frame keeps its parameters, whereas captures
// would live only as long as the lambda object.
template <typename T> T await(QCoro::Task<T> task) {
    std::optional<T> result;
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T> *out) -> QCoro::Task<> {
        *out = co_await std::move(inner);
    }(std::move(task), &result));
    return std::move(*result);
}

// Ignores the duration and finishes without suspending, so the waits a run makes cost a test no
// time.
QCoro::Task<> noPause(std::chrono::milliseconds) {
    co_return;
}

// Suspends for 20 ms whatever duration is asked for, so a run that uses it is still going when its
// caller gets control back.
QCoro::Task<> shortPause(std::chrono::milliseconds) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(20ms);
    co_await timer;
}

// The list is taken by value, so the coroutine answers with the kinds as they were at the call,
// even if the caller's list changes later.
QCoro::Task<QList<ConnectivityKind>> readyKinds(QList<ConnectivityKind> kinds) {
    co_return kinds;
}

// Reports success without sending anything, so a run keeps off the network unless a test puts the
// real upload in its place.
QCoro::Task<bool> acceptUpload(QString, QByteArray, std::shared_ptr<app::TransferControl>) {
    co_return true;
}

// The longest the loop went without running a timer that asks every 5 ms, from its creation on.
class LoopWatch {
public:
    LoopWatch() {
        // A coarse timer may be shifted to save wake-ups, and that shift would be counted as time
        // the loop was held.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5ms);
        // restart() returns the time since the last timeout and begins the next gap in one step.
        // If something blocks the loop for 60 ms, the next timeout records about 60 instead of 5.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer,
                         [this] { m_longest = std::max(m_longest, m_since.restart()); });
        // The clock has to run before the first timeout or the first call of longestMs(), since
        // elapsed time means nothing on a clock that was not started.
        m_since.start();
        m_timer.start();
    }
    // Counts the gap still open as well: code that has just held the loop returns before the timer
    // gets its turn, and the longest recorded gap alone would miss that hold.
    [[nodiscard]] qint64 longestMs() const { return std::max(m_longest, m_since.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// A log of `bytes` bytes in chunks of 1 MiB, each opened by its own numbered line, so that any
// part of it tells where it came from.
void writeLog(const QString &path, qint64 bytes) {
    // QFile does not create missing folders, so the path to the log is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed check in this helper marks the test as failed but returns only from the helper; the
    // calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray line("2024-05-06T07:08:09Z INFO a line of the log as the app writes it\n");
    // The division rounds down, so one more line makes the body at least 1 MiB long: 1048576 / 65
    // is 16131, and 16132 lines of 65 bytes give 1048580 bytes.
    const QByteArray body = line.repeated(qsizetype(1 << 20) / line.size() + 1);
    for (qint64 written = 0, chunk = 0; written < bytes; ++chunk) {
        QByteArray piece = "chunk " + QByteArray::number(chunk) + "\n" + body;
        // Cuts each piece to 1 MiB and the last one to what is left. For 30,000,000 bytes that
        // makes 28 full pieces and one of 639,872 bytes, so the file has exactly the size asked
        // for.
        piece.truncate(qsizetype(std::min<qint64>(1 << 20, bytes - written)));
        QVERIFY(file.write(piece) == piece.size());
        written += piece.size();
    }
    // On the disk before the run starts: the kernel would otherwise hold the run's own small
    // writes, its log lines, while it writes these hundreds of megabytes out.
    QVERIFY(file.flush());
    // flush() hands Qt's buffer to the kernel and fsync() waits until the kernel has written it
    // out, so fsync() has to come second.
    QCOMPARE(::fsync(file.handle()), 0);
}

// The start is clamped to 0, so a file shorter than the tail is read whole. A file that cannot be
// opened gives an empty array, which a caller has to tell apart by checking the size it expects.
QByteArray fileTail(const QString &path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(std::max<qint64>(0, file.size() - bytes)))
        return {};
    return file.readAll();
}

// What the entry of that name holds in an archive held in memory; empty when it has none.
QByteArray archiveEntry(const QByteArray &bytes, const char *name) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: the source only borrows the bytes, which must
    // stay unchanged until the archive is closed.
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), bytes.size(), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        // libzip takes over the source only when the open succeeds. After a failed open it still
        // belongs to this function and would leak if it were not freed here.
        if (source)
            zip_source_free(source);
        return {};
    }
    QByteArray content;
    zip_stat_t stat;
    if (zip_stat(archive, name, 0, &stat) == 0) {
        if (zip_file_t *entry = zip_fopen_index(archive, stat.index, 0)) {
            // The buffer gets the unpacked size from the entry's record. A read that delivers
            // fewer bytes clears the content, so a caller gets the whole entry or nothing.
            content.resize(qsizetype(stat.size));
            if (zip_fread(entry, content.data(), stat.size) != zip_int64_t(stat.size))
                content.clear();
            zip_fclose(entry);
        }
    }
    // Closing the archive also frees the source it took over, so the source must not be freed
    // again on this path.
    zip_close(archive);
    return content;
}

// When each upload of the packed logs ended, and how.
struct UploadEnds {
    // The test reads this same clock, so its own time stamps can be compared directly with the
    // recorded ends.
    QElapsedTimer clock;
    // Milliseconds on the clock and whether the upload was accepted. Entries stand in the order
    // the uploads ended, which need not be the order they started.
    QList<std::pair<qint64, bool>> ends;
};

// Wraps the real upload and notes its end. The name and bytes are taken by value so that the
// coroutine frame owns them, while the record is a bare pointer and must outlive each upload. The
// transfer control is passed on, so the run can still end the upload; an upload ended that way is
// recorded as not accepted.
QCoro::Task<bool> timedUpload(UploadEnds *record, QString name, QByteArray bytes,
                              std::shared_ptr<app::TransferControl> transfer) {
    const bool accepted =
        co_await app::diagnostics::uploadDiagnosisArchive(name, bytes, std::move(transfer));
    record->ends.append({record->clock.elapsed(), accepted});
    co_return accepted;
}

// The entries of an archive held in memory: name and compression method, in order.
QList<std::pair<QString, int>> archiveEntries(const QByteArray &bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), bytes.size(), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    QList<std::pair<QString, int>> entries;
    if (!archive) {
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        // An unreadable archive gives a marker entry instead of an empty list, so a test that
        // expects an archive without entries cannot pass on broken bytes.
        entries.append({QStringLiteral("<unreadable>"), -1});
        return entries;
    }
    // Goes by index, so the list keeps the order in the archive and a comparison with it also
    // checks the order of packing.
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        entries.append({QString::fromUtf8(stat.name), int(stat.comp_method)});
    }
    zip_close(archive);
    return entries;
}

// The smallest valid zip: the 4-byte signature of the end record and 18 zero bytes, 22 in all,
// which declare no entries and no archive comment.
QByteArray emptyZip() {
    return QByteArray("PK\x05\x06") + QByteArray(18, '\0');
}

// Every fact a run reads, answered at once unless a test changes it.
struct FakeMachine {
    QList<ConnectivityKind> kinds{ConnectivityKind::ethernet};
    bool proxyOn = false;
    bool proxyFails = false;
    // Goes up once for each connectivity query, which lets a test count how many runs really did
    // their checks.
    int connectivityAsked = 0;
    QList<std::pair<QString, QByteArray>> uploads;

    // The lambdas hold a pointer to this object, so a field changed after the call still reaches
    // the run. For the same reason the machine must outlive the runs made from it; the tests
    // declare it before them.
    DiagnosisEnvironment environment() {
        DiagnosisEnvironment environment;
        environment.wait = &noPause;
        environment.connectivity = [this] {
            ++connectivityAsked;
            return readyKinds(kinds);
        };
        environment.otherVpnPatterns = [] { return QStringList{QStringLiteral("OpenVPN")}; };
        // The failure is thrown when the value is read, as a registry error would be, so a test
        // can see what a run makes of an exception from one of its checks.
        environment.isSystemProxyEnabled = [this] {
            if (proxyFails)
                throw app::diagnostics::RegistryReadError(QStringLiteral("broken"), 5);
            return proxyOn;
        };
        // The check resolves "localhost" and finds its known address, so the DNS row turns ok
        // without a query leaving the machine.
        environment.dnsOptions = [] {
            app::diagnostics::DnsCheckOptions options;
            options.host = QStringLiteral("localhost");
            options.knownAddresses = {QStringLiteral("127.0.0.1")};
            return options;
        };
        environment.upload = &acceptUpload;
        return environment;
    }
};

// A DNS server on 127.0.0.1 that reads every query and answers none until the test lets go; from
// then on it refuses each, the held ones first, which frees the resolvers waiting on them.
class SilentDnsServer {
public:
    bool listen() {
        // The handler runs from the event loop of the thread that owns the socket. Queries are
        // read only while the test keeps that loop going.
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] {
            while (m_socket.hasPendingDatagrams()) {
                m_held << m_socket.receiveDatagram(512);
                if (m_refusing)
                    refuseHeld();
            }
        });
        // Port 0 lets the system choose a free one, so port() has a meaning only after this has
        // succeeded.
        return m_socket.bind(QHostAddress::LocalHost, 0);
    }
    [[nodiscard]] quint16 port() const { return m_socket.localPort(); }
    [[nodiscard]] qsizetype queriesHeld() const { return m_held.size(); }
    // Queries that come later are refused as soon as the loop reads them. The caller therefore has
    // to keep processing events until the resolvers have ended, or they wait out their own time
    // limit.
    void letGo() {
        m_refusing = true;
        refuseHeld();
    }

private:
    void refuseHeld() {
        for (const QNetworkDatagram &query : std::as_const(m_held)) {
            // Starting from a copy of the query keeps its ID and question as asked, and only the
            // two flag bytes change: 01 00 becomes 81 05. Anything shorter than 4 bytes has no
            // such flags and is skipped.
            QByteArray refusal = query.data();
            if (refusal.size() < 4)
                continue;
            refusal[2] = char(refusal[2] | 0x80);       // a response
            refusal[3] = char((refusal[3] & 0xf0) | 5); // REFUSED
            m_socket.writeDatagram(query.makeReply(refusal));
        }
        m_held.clear();
    }

    QUdpSocket m_socket;
    QList<QNetworkDatagram> m_held;
    bool m_refusing = false;
};

// A resolver that asks `port` on 127.0.0.1 for the host's A record and waits for the answer, at
// most 30 s.
HostLookup askDnsServer(quint16 port, const QString &host) {
    // The length is given because the header contains zero bytes, at which a plain C string would
    // end. It carries an ID, asks for recursion and announces one question.
    QByteArray query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    for (const QString &label : host.split(QLatin1Char('.'))) {
        // Each label is preceded by its length in one byte, so "dns.localhost" becomes 3, dns, 9,
        // localhost. The format allows at most 63 bytes in a label.
        query += char(label.size());
        query += label.toLatin1();
    }
    // The first zero byte ends the name; the two 16-bit numbers after it are type 1 for an A
    // record and class 1 for the Internet.
    query += QByteArray("\x00\x00\x01\x00\x01", 5);
    // The socket is created in the calling thread because the wait below blocks that thread. The
    // server answers from the test's event loop, so this function must not be called on the test's
    // own thread.
    QUdpSocket socket;
    socket.writeDatagram(query, QHostAddress::LocalHost, port);
    HostLookup lookup;
    // Whatever datagram arrives counts as a refusal. No addresses are filled in either way, so the
    // lookup fails whether the server answers or not.
    lookup.error =
        socket.waitForReadyRead(30000) ? QStringLiteral("refused") : QStringLiteral("no answer");
    return lookup;
}

// Fixes the order the tests use for expected states: connection, other VPN, proxy, DNS, upload.
// The summary lines take their row numbers from the same order.
QStringList rowStates(NetworkDiagnosis &run) {
    auto &state = run.state();
    return {state.connection(), state.otherVpn(), state.proxy(), state.dns(), state.reportUpload()};
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before each test and
// each data row. A slot whose name ends in _data supplies the rows for the test it is named after.
class TestNetworkDiagnosis : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        (void)BackendFixture::instance();
        // Runs once for all tests: the preferences are loaded and the demo account is signed in
        // here, and the report test later expects that account's token on its upload.
        QCoro::waitFor(app::loadPreferenceStore());
        BackendFixture::instance().signInDemoAccount();
    }

    // Takes back what the test before may have left, such as a fault that was not used up or a
    // changed interface hook. A test therefore sets its faults and hooks in its own body.
    void init() {
        server().clearFaults();
        server().clearJournal();
        BackendFixture::instance().clearLog();
        // Neither name matches a VPN pattern, so the VPN row does not depend on the interfaces of
        // the machine the tests run on.
        app::diagnostics::diagnosticsHooks().networkInterfaceNames = [] {
            return QStringList{QStringLiteral("lo"), QStringLiteral("eth0")};
        };
        app::diagnostics::diagnosticsHooks().resolveHost = nullptr;
    }

    // The rows sit on the edges of the blocks, on both sides where it matters, and cover inputs
    // that must give false instead of an error.
    void blocksHoldTheirRanges_data() {
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("inside");
        QTest::newRow("first of 0/8") << "0.0.0.0/8"
                                      << "0.0.0.0" << true;
        QTest::newRow("last of 0/8") << "0.0.0.0/8"
                                     << "0.255.255.255" << true;
        QTest::newRow("past 0/8") << "0.0.0.0/8"
                                  << "1.0.0.0" << false;
        // The seven fixed bits of fc are 1111110. fd shares them and differs only in the eighth
        // bit, so it is inside; fe differs in the seventh and is outside.
        QTest::newRow("fc00::/7") << "fc00::/7"
                                  << "fdff::1" << true;
        QTest::newRow("past fc00::/7") << "fc00::/7"
                                       << "fe00::1" << false;
        // The two address families are not converted into each other: an IPv4 address is not
        // looked for in the mapped IPv6 block, and ::1 is not in the block that holds all of IPv4.
        QTest::newRow("v4 in v6 block") << "::ffff:0:0/96"
                                        << "1.2.3.4" << false;
        QTest::newRow("v6 in v4 block") << "0.0.0.0/0"
                                        << "::1" << false;
        QTest::newRow("unparsable base") << "x/8"
                                         << "1.2.3.4" << false;
        // An IPv4 prefix has at most 32 bits, so 33 makes the block invalid and nothing is inside
        // it.
        QTest::newRow("prefix too long") << "10.0.0.0/33"
                                         << "10.0.0.1" << false;
        QTest::newRow("host bits in base") << "10.1.2.3/8"
                                           << "10.200.0.1" << true;
    }
    void blocksHoldTheirRanges() {
        QFETCH(QString, block);
        QFETCH(QString, address);
        QFETCH(bool, inside);
        QCOMPARE(app::diagnostics::cidrContains(block, address), inside);
    }

    void specialPurposeAddressesFollowTheRegistries() {
        using app::diagnostics::isSpecialPurposeAddress;
        // The exact sizes pin both lists, so a block added or removed makes this test fail until
        // the number is changed with it.
        QCOMPARE(app::diagnostics::specialPurposeBlocksV4().size(), 25);
        QCOMPARE(app::diagnostics::specialPurposeBlocksV6().size(), 21);
        QVERIFY(app::diagnostics::specialPurposeBlocksV6().contains("2001:30::/28"));
        QVERIFY(!app::diagnostics::specialPurposeBlocksV6().contains("3fff::/20"));
        for (const char *address : {"198.18.0.5", "192.168.1.1", "127.0.0.1", "::1", "64:ff9b:1::9",
                                    "2620:4f:8000::1", "255.255.255.255"})
            QVERIFY2(isSpecialPurposeAddress(QString::fromLatin1(address)), address);
        // Besides public addresses, text that is empty or no address at all counts as not special.
        // The DNS check accepts special-purpose answers, so such text must not pass for one.
        for (const char *address : {"8.8.8.8", "1.1.1.1", "2606:4700::1111", "", "not an address"})
            QVERIFY2(!isSpecialPurposeAddress(QString::fromLatin1(address)), address);
    }

    // Against the machine's own resolver: "localhost" comes from the hosts file, literals never
    // reach the resolver and malformed names fail inside it, so nothing leaves the machine.
    void dnsCheckAgainstTheSystemResolver_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<bool>("correct");
        QTest::newRow("known answer") << "localhost" << QStringList{"127.0.0.1"} << true;
        // No address is known here, but the loopback answer is a special-purpose one and is
        // accepted for that. The public literal in the next row has neither ground and fails.
        QTest::newRow("special-purpose answer") << "localhost" << QStringList{} << true;
        QTest::newRow("public literal") << "1.2.3.4" << QStringList{} << false;
        QTest::newRow("known literal") << "1.2.3.4" << QStringList{"1.2.3.4"} << true;
        QTest::newRow("no address") << "a..b" << QStringList{"127.0.0.1"} << false;
    }
    void dnsCheckAgainstTheSystemResolver() {
        QFETCH(QString, host);
        QFETCH(QStringList, known);
        QFETCH(bool, correct);
        app::diagnostics::DnsCheckOptions options;
        options.host = host;
        options.knownAddresses = known;
        QCOMPARE(await(app::diagnostics::checkDnsState(options)), correct);
        QVERIFY(BackendFixture::instance().logEntries().contains(
            QStringLiteral("_checkDNS:isDnsOk--") + (correct ? "true" : "false")));
    }

    void dnsCheckDecidesOnTheResolversAnswers_data() {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("correct");
        QTest::addColumn<int>("lookUps");
        // One known address among the answers is enough, and it settles the check with a single
        // lookup. The other rows show a second lookup before the verdict, even for the
        // special-purpose answer that is accepted in the end.
        QTest::newRow("known address") << QStringList{"9.9.9.9", "203.0.113.9"} << true << 1;
        QTest::newRow("special-purpose") << QStringList{"198.18.0.5"} << true << 2;
        QTest::newRow("wrong public") << QStringList{"8.8.4.4"} << false << 2;
        QTest::newRow("nothing") << QStringList{} << false << 2;
    }
    void dnsCheckDecidesOnTheResolversAnswers() {
        QFETCH(QStringList, answers);
        QFETCH(bool, correct);
        QFETCH(int, lookUps);
        // The check does not call the resolver on the test's thread and may return before it is
        // done, so the counter is atomic and shared instead of a plain local.
        auto count = std::make_shared<std::atomic_int>(0);
        app::diagnostics::DnsCheckOptions options;
        options.host = QStringLiteral("dns.localhost");
        options.knownAddresses = {QStringLiteral("203.0.113.9")};
        options.resolve = [answers, count](const QString &) {
            ++*count;
            HostLookup lookup;
            lookup.addresses = answers;
            if (answers.isEmpty())
                lookup.error = QStringLiteral("Host not found");
            return lookup;
        };
        QCOMPARE(await(app::diagnostics::checkDnsState(options)), correct);
        QCOMPARE(count->load(), lookUps);
        if (answers.isEmpty())
            QVERIFY(BackendFixture::instance().logEntries().contains(
                QStringLiteral("lookUpHost failed: Host not found")));
    }

    // The resolver would return the known address, so only the 200 ms bound can make the check
    // fail. The limit of 1200 ms leaves slack on a busy machine but stays below the 1500 ms sleep,
    // which shows that the check did not wait for the resolver. The lambda captures nothing, so it
    // can go on sleeping after the test has returned.
    void aResolverThatNeverAnswersFailsAtTheBound() {
        app::diagnostics::DnsCheckOptions options;
        options.host = QStringLiteral("dns.localhost");
        options.bound = 200ms;
        options.resolve = [](const QString &) {
            QThread::msleep(1500);
            HostLookup lookup;
            lookup.addresses = {QStringLiteral("127.0.0.1")};
            return lookup;
        };
        options.knownAddresses = {QStringLiteral("127.0.0.1")};
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(await(app::diagnostics::checkDnsState(options)), false);
        QVERIFY(clock.elapsed() < 1200);
        QVERIFY(BackendFixture::instance().logEntries().contains(
            QStringLiteral("_checkDNS:isDnsOk--false")));
    }

    // Probes of a DNS check whose resolver hangs (the check tried again and again) keep their
    // threads past their bound; a large reply is still decoded meanwhile.
    void aLargeReplyDecodesWhileHungProbesHoldTheirThreads() {
        SilentDnsServer dns;
        QVERIFY(dns.listen());
        // The destructor also runs when a failed check leaves the test early. The guard is
        // declared after the server, so it is destroyed first and the server still exists while
        // the resolvers are being released.
        struct LetGo {
            SilentDnsServer &dns;
            ~LetGo() {
                dns.letGo();
                // The probes ask a second time once refused; the loop reads those queries.
                const QDeadlineTimer deadline(30000);
                while (QThreadPool::globalInstance()->activeThreadCount() > 0 &&
                       !deadline.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
        } letGo{dns};
        app::diagnostics::DnsCheckOptions options;
        options.host = QStringLiteral("dns.localhost");
        options.knownAddresses = {QStringLiteral("127.0.0.1")};
        options.bound = 50ms;
        // Takes a copy of the port, since the resolver runs on another thread and must not touch
        // the server object.
        options.resolve = [port = dns.port()](const QString &host) {
            return askDnsServer(port, host);
        };
        // Starts as many hanging probes as the global pool has threads. Each check gives up after
        // 50 ms, while its resolver keeps waiting up to 30 s.
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        for (int i = 0; i < threads; ++i)
            QCOMPARE(await(app::diagnostics::checkDnsState(options)), false);
        // Makes sure that each probe's query has arrived and is held before the large reply is
        // asked for; otherwise some threads might not be occupied yet.
        QTRY_COMPARE_WITH_TIMEOUT(dns.queriesHeld(), threads, 10000);

        const QString path = QStringLiteral("/vantoClient/api/device/list");
        server().setFault(path, vendorsim::Fault::streamedBody(256 * 1024));
        // The callback may still come after a timeout has ended the test, so it shares ownership
        // of the place it writes to.
        auto answer = std::make_shared<std::optional<app::ApiResult>>();
        QCoro::connect(app::getRequest(QUrl(server().baseUrl().toString() + path)), this,
                       [answer](const app::ApiResult &result) { *answer = result; });
        QTRY_VERIFY_WITH_TIMEOUT(answer->has_value(), 10000);
        QVERIFY((*answer)->isSuccess());
        // The exact length, 262,133 characters, shows that the reply was decoded whole and not
        // just its first part.
        QCOMPARE((*answer)->data->value("data", std::string()).size(),
                 std::size_t(256 * 1024 - 11));
    }

    void registryValuesAreReadWhole() {
        auto registry = platform::createRegistry();
        platform::RegKey key = 0;
        const QString path =
            QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
        QCOMPARE(registry->regOpenKeyEx(platform::RegistryRoot::CurrentUser, path,
                                        platform::RegistryAccess::AllAccess, &key),
                 0);
        // ProxyEnable has not been written by this test yet: a missing value reads as no proxy,
        // not as an error.
        QVERIFY(!app::diagnostics::isSystemProxyEnabled(*registry));

        // Registry numbers are stored with the low byte first, whatever the byte order of the
        // machine.
        auto dword = [](quint32 value) {
            QByteArray bytes(4, '\0');
            qToLittleEndian(value, bytes.data());
            return bytes;
        };
        // 0x0101 is stored as 01 01 00 00 and must come back as 257; a reader that took only the
        // first byte would return 1.
        registry->regSetValueEx(key, QStringLiteral("Wide"), platform::RegistryType::Dword,
                                dword(0x0101));
        const QString text = QStringLiteral("proxy.localhost:8080");
        // A UTF-16 unit takes two bytes, so the 20 characters give 40 bytes, and the two zero
        // bytes added next end the string. The value read back must not contain that ending.
        QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        utf16.append(2, '\0');
        registry->regSetValueEx(key, QStringLiteral("ProxyServer"), platform::RegistryType::Sz,
                                utf16);
        const auto wide = app::diagnostics::readRegistryValue(
            *registry, platform::RegistryRoot::CurrentUser, path, QStringLiteral("Wide"));
        QCOMPARE(std::get<quint32>(wide), quint32(257));
        const auto server = app::diagnostics::readRegistryValue(
            *registry, platform::RegistryRoot::CurrentUser, path, QStringLiteral("ProxyServer"));
        QCOMPARE(std::get<QString>(server), text);

        registry->regSetValueEx(key, QStringLiteral("ProxyEnable"), platform::RegistryType::Dword,
                                dword(0));
        QVERIFY(!app::diagnostics::isSystemProxyEnabled(*registry));
        registry->regSetValueEx(key, QStringLiteral("ProxyEnable"), platform::RegistryType::Dword,
                                dword(1));
        QVERIFY(app::diagnostics::isSystemProxyEnabled(*registry));
        // A value of the wrong type must raise an error, so that text where a number belongs is
        // not mistaken for a proxy that is off.
        registry->regSetValueEx(key, QStringLiteral("ProxyEnable"), platform::RegistryType::Sz,
                                utf16);
        QVERIFY_THROWS_EXCEPTION(app::diagnostics::RegistryReadError,
                                 (void)app::diagnostics::isSystemProxyEnabled(*registry));
        // Puts the switch back to off before the key is closed, so the test does not leave a proxy
        // turned on.
        registry->regSetValueEx(key, QStringLiteral("ProxyEnable"), platform::RegistryType::Dword,
                                dword(0));
        registry->regCloseKey(key);
    }

    void archivesHoldThePresentLogsOnly() {
        const QString folder = BackendFixture::instance().dataPath(QStringLiteral("archives"));
        const QString log = folder + QStringLiteral("/operation.log");
        writeFile(log, QByteArray("line one\nline two\n").repeated(50));
        // Only the last of the three files exists. The missing ones are left out without an error,
        // and the entry carries the file's name without its folder.
        const QByteArray one =
            app::diagnostics::packArchive(folder + QStringLiteral("/one.zip"),
                                          {folder + QStringLiteral("/logs/vantoqor.log"),
                                           folder + QStringLiteral("/environmental.txt"), log});
        QCOMPARE(archiveEntries(one), (QList<std::pair<QString, int>>{
                                          {QStringLiteral("operation.log"), ZIP_CM_DEFLATE}}));
        QFile written(folder + QStringLiteral("/one.zip"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The returned bytes and the file are the same archive, so what is uploaded equals the
        // copy that stays on disk.
        QCOMPARE(written.readAll(), one);
        // The logs are the user's own.
        QCOMPARE(fakes::unixMode(folder + QStringLiteral("/one.zip")), 0600);

        // With no log present the result is still a valid archive: the 22 bytes of the end record
        // alone, not an empty array.
        const QByteArray none = app::diagnostics::packArchive(
            folder + QStringLiteral("/none.zip"), {folder + QStringLiteral("/missing.log")});
        QCOMPARE(none.size(), 22);
        QVERIFY(none.startsWith("PK\x05\x06"));
        QVERIFY(archiveEntries(none).isEmpty());
        QCOMPARE(fakes::unixMode(folder + QStringLiteral("/none.zip")), 0600);
    }

    void archiveNamesFollowTheLocalMinute() {
        const QDateTime time(QDate(2024, 5, 6), QTime(7, 8, 9));
        // The seconds are dropped, so 07:08:09 gives 0708 and two archives made within the same
        // minute get the same name.
        QCOMPARE(app::diagnostics::diagnosisArchiveName(time), QStringLiteral("20240506-0708.zip"));
    }

    void summaryTimeShowsMicrosecondsOnlyWhenThere() {
        using namespace std::chrono;
        const QDateTime local(QDate(2024, 5, 6), QTime(7, 8, 9, 123));
        const system_clock::time_point at{milliseconds(local.toMSecsSinceEpoch())};
        QCOMPARE(app::diagnostics::formatSummaryTime(at),
                 QStringLiteral("2024-05-06 07:08:09.123"));
        // Whole milliseconds print three digits; the extra 45 microseconds turn .123 into .123045,
        // with zeros filled in so that there are six.
        QCOMPARE(app::diagnostics::formatSummaryTime(at + 45us),
                 QStringLiteral("2024-05-06 07:08:09.123045"));
        // The four flags follow the order of the lines, and true means that a check found nothing
        // wrong: false in the second place says another VPN is running.
        QCOMPARE(NetworkDiagnosis::summaryText(at, true, false, true, false),
                 QStringLiteral("Log Entry : 2024-05-06 07:08:09.123\n"
                                "Normal network connection : true\n"
                                "No other VPN apps running : false\n"
                                "No other proxy set : true\n"
                                "Correct DNS configuration : false\n"
                                "-------------------------------"));
    }

    void checksShowTheirOutcomes_data() {
        QTest::addColumn<QList<ConnectivityKind>>("kinds");
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<bool>("proxyOn");
        QTest::addColumn<bool>("proxyFails");
        QTest::addColumn<QStringList>("states");
        const QString ok = States::ok;
        const QString error = States::error;
        // The interface "openvpn" does not trip the pattern "OpenVPN", so the match depends on
        // case. The last state is empty because these runs send no report.
        QTest::newRow("all good") << QList{ConnectivityKind::wifi} << QStringList{"lo", "openvpn"}
                                  << false << false << QStringList{ok, ok, ok, ok, ""};
        // A failed connection does not stop the run: the checks after it still report their own
        // results.
        QTest::newRow("no network") << QList{ConnectivityKind::none} << QStringList{"lo"} << false
                                    << false << QStringList{error, ok, ok, ok, ""};
        // A VPN link by itself does not count as a network connection, so the first row fails as
        // it does with no network at all.
        QTest::newRow("vpn only") << QList{ConnectivityKind::vpn} << QStringList{"lo"} << false
                                  << false << QStringList{error, ok, ok, ok, ""};
        QTest::newRow("other vpn")
            << QList{ConnectivityKind::mobile} << QStringList{"OpenVPN Data Channel Offload"}
            << false << false << QStringList{ok, error, ok, ok, ""};
        QTest::newRow("proxy on") << QList{ConnectivityKind::ethernet} << QStringList{"lo"} << true
                                  << false << QStringList{ok, ok, error, ok, ""};
        // When the setting cannot be read the proxy row shows an error, and the run still goes on
        // to the DNS check.
        QTest::newRow("proxy unreadable") << QList{ConnectivityKind::ethernet} << QStringList{"lo"}
                                          << false << true << QStringList{ok, ok, error, ok, ""};
    }
    void checksShowTheirOutcomes() {
        QFETCH(QList<ConnectivityKind>, kinds);
        QFETCH(QStringList, interfaces);
        QFETCH(bool, proxyOn);
        QFETCH(bool, proxyFails);
        QFETCH(QStringList, states);
        app::diagnostics::diagnosticsHooks().networkInterfaceNames = [interfaces] {
            return interfaces;
        };
        FakeMachine machine;
        machine.kinds = kinds;
        machine.proxyOn = proxyOn;
        machine.proxyFails = proxyFails;
        NetworkDiagnosis run(false, machine.environment());
        QStringList dnsSeen;
        // Records the states the DNS row passes through, so the test can demand that it goes from
        // empty to checking to ok with nothing in between.
        run.state().dns.listen(&run, [&dnsSeen](const QString &state) { dnsSeen << state; });
        QCoro::waitFor(run.run());
        QCOMPARE(rowStates(run), states);
        QCOMPARE(run.running().value(), false);
        QCOMPARE(dnsSeen, (QStringList{QString(), States::checking, States::ok}));
        const QStringList log = BackendFixture::instance().logEntries();
        // Builds the expected log line from the row's state: ok is logged as true, anything else
        // as false.
        auto line = [&](const char *label, int row) {
            return QString::fromLatin1(label) + (states[row] == States::ok ? "true" : "false");
        };
        QVERIFY(log.contains(line("Normal network connection : ", 0)));
        QVERIFY(log.contains(line("No other VPN apps running : ", 1)));
        QVERIFY(log.contains(line("No other proxy set : ", 2)));
        QVERIFY(log.contains(line("Correct DNS configuration : ", 3)));
        // A run without a report writes no summary file. The tests that do send reports are
        // declared further down and run later, so the file cannot be left over from them.
        QVERIFY(!QFile::exists(QCoro::waitFor(app::environmentalLogPath())));
    }

    // The first check asks what the requests ask, so a machine whose requests go out does not
    // fail it: whatever the installed connectivity query answers, the check reads.
    void theNetworkCheckAsksWhatTheRequestsAsk_data() {
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QList<ConnectivityKind>>("kinds");
        // The kinds come back in an order of their own, wifi before ethernet, although the query
        // names ethernet first.
        QTest::newRow("links of the scan")
            << QStringList{"ethernet", "wifi"}
            << QList{ConnectivityKind::wifi, ConnectivityKind::ethernet};
        QTest::newRow("no network") << QStringList{"none"} << QList{ConnectivityKind::none};
    }
    void theNetworkCheckAsksWhatTheRequestsAsk() {
        QFETCH(QStringList, answer);
        QFETCH(QList<ConnectivityKind>, kinds);
        app::setConnectionKindsQuery([answer]() -> QCoro::Task<QStringList> { co_return answer; });
        // Puts the fixture's query back even when a comparison fails and returns early; otherwise
        // later tests would go on asking this one, which may answer that there is no network.
        const auto restore = qScopeGuard([] { BackendFixture::answerConnectionKinds(); });
        QCOMPARE(QCoro::waitFor(DiagnosisEnvironment::system().connectivity()), kinds);
        QCOMPARE(QCoro::waitFor(app::hasInternetConnection()), !app::isNoNetwork(answer));
    }

    void aSecondRunDuringARunIsIgnored() {
        FakeMachine machine;
        auto environment = machine.environment();
        // With pauses that really suspend, the first run is still under way when run() is called
        // again below.
        environment.wait = &shortPause;
        NetworkDiagnosis run(false, environment);
        // A QCoro task starts at once and runs to its first suspension, so the run is already
        // marked as running before anything awaits it.
        auto first = run.run();
        QVERIFY(run.running().value());
        QCoro::waitFor(run.run());
        QCoro::waitFor(std::move(first));
        QCOMPARE(machine.connectivityAsked, 1);
        // Once the first run has ended a new one is accepted, and the count goes from 1 to 2.
        QCoro::waitFor(run.run());
        QCOMPARE(machine.connectivityAsked, 2);
        QCOMPARE(run.running().value(), false);
    }

    void aReportIsPackedAndUploadedWithMatchingHeaders() {
        const QString directory = QCoro::waitFor(app::getDataDirectory());
        writeFile(QCoro::waitFor(app::operationLogPath()), "app line\n");
        writeFile(QCoro::waitFor(app::appLogPath()), "core line\n");
        FakeMachine machine;
        auto environment = machine.environment();
        environment.upload = &app::diagnostics::uploadDiagnosisArchive;
        NetworkDiagnosis run(true, environment);
        // The spy has to exist before the run starts, or it could miss the signal.
        QSignalSpy finished(&run, &NetworkDiagnosis::uploadFinished);
        QCoro::waitFor(run.run());
        QCOMPARE(run.running().value(), false);
        // run() ends while the upload may still be going, so the test keeps the loop turning until
        // the signal arrives.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(run.state().reportUpload(), States::ok);

        QFile summary(QCoro::waitFor(app::environmentalLogPath()));
        QVERIFY(summary.open(QIODevice::ReadOnly));
        QVERIFY(summary.readAll().startsWith("Log Entry : "));

        QList<vendorsim::JournalEntry> uploads;
        for (const auto &entry : server().journal())
            if (entry.path == uploadPath)
                uploads << entry;
        QCOMPARE(uploads.size(), 1);
        const auto &upload = uploads.first();
        QCOMPARE(upload.parts.size(), 1);
        const auto &part = upload.parts.first();
        QCOMPARE(part.name, QStringLiteral("file"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{8}-\\d{4}\\.zip$"))
                    .match(part.fileName)
                    .hasMatch());
        QCOMPARE(upload.header("vantoplus-log-name").value_or(""), part.fileName.toUtf8());
        // The checksum is taken over the bytes the server received, so it covers the archive as
        // sent and not only as packed.
        QCOMPARE(upload.header("vantoplus-log-md5").value_or(""),
                 QCryptographicHash::hash(part.content, QCryptographicHash::Md5).toHex());
        QCOMPARE(upload.header("x-token").value_or(""),
                 QByteArray(vendorsim::BackendServer::demoToken));
        QVERIFY(!upload.header("vantoplus-devicecode").value_or("").isEmpty());
        // The order is part of what is checked: core log, summary, app log. The summary must
        // therefore be written before the packing starts.
        QCOMPARE(archiveEntries(part.content),
                 (QList<std::pair<QString, int>>{{"vantoqor.log", ZIP_CM_DEFLATE},
                                                 {"environmental.txt", ZIP_CM_DEFLATE},
                                                 {"operation.log", ZIP_CM_DEFLATE}}));
        // The archive stays in the data directory after a successful upload.
        QVERIFY(QFile::exists(directory + QStringLiteral("/") + part.fileName));
    }

    void theStandInRefusesALogThatDoesNotMatchItsHeaders_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("md5");
        QTest::addColumn<bool>("accepted");
        const QByteArray right =
            QCryptographicHash::hash(emptyZip(), QCryptographicHash::Md5).toHex();
        QTest::newRow("matching") << "20240506-0708.zip" << right << true;
        // Each refused row changes a single header: here the checksum has the right length but a
        // wrong value, and in the next row the name is one minute off.
        QTest::newRow("other checksum") << "20240506-0708.zip" << QByteArray(32, 'a') << false;
        QTest::newRow("other name") << "20240506-0709.zip" << right << false;
    }
    void theStandInRefusesALogThatDoesNotMatchItsHeaders() {
        QFETCH(QString, name);
        QFETCH(QByteArray, md5);
        QFETCH(bool, accepted);
        // The headers are set by hand because the app's own upload derives them from the archive
        // and could not produce a mismatch.
        app::RequestOptions options = app::tokenOptions();
        options.headers->insert(QStringLiteral("vantoplus-log-name"), name);
        options.headers->insert(QStringLiteral("vantoplus-log-md5"), QString::fromLatin1(md5));
        app::MultipartForm form;
        form.files.append(app::MultipartFile{QStringLiteral("file"),
                                             QStringLiteral("20240506-0708.zip"), emptyZip(),
                                             "application/zip"});
        const auto result = await(app::postRequest(app::diagnosisLogUploadUrl(), form, options));
        QCOMPARE(result.isSuccess(), accepted);
    }

    void aFailedUploadShowsAsFailed() {
        vendorsim::Fault fault;
        fault.status = 500;
        fault.body = "{}";
        server().setFault(uploadPath, fault);
        FakeMachine machine;
        auto environment = machine.environment();
        environment.upload = &app::diagnostics::uploadDiagnosisArchive;
        NetworkDiagnosis run(true, environment);
        QSignalSpy finished(&run, &NetworkDiagnosis::uploadFinished);
        QCoro::waitFor(run.run());
        // The signal also comes when the upload fails, so waiting for it works for both outcomes;
        // the row state tells them apart.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(run.state().reportUpload(), States::error);
    }

    // A run started while the last one's upload is in flight shows its own upload's answer.
    void aLateUploadOfAnEarlierRunIsNotShown() {
        vendorsim::Fault slowRefusal;
        slowRefusal.status = 500;
        slowRefusal.body = "{}";
        slowRefusal.delay = 800ms;
        // The fault is used up by the first upload, so the second one gets the server's normal
        // answer.
        slowRefusal.times = 1;
        server().setFault(uploadPath, slowRefusal);
        FakeMachine machine;
        auto environment = machine.environment();
        environment.upload = &app::diagnostics::uploadDiagnosisArchive;
        NetworkDiagnosis run(true, environment);
        QSignalSpy finished(&run, &NetworkDiagnosis::uploadFinished);
        QCoro::waitFor(run.run());
        QCOMPARE(run.state().reportUpload(), States::checking);
        // The first upload has reached the stand-in, which holds its refusal.
        QTRY_VERIFY_WITH_TIMEOUT(!server().journal().isEmpty(), 5000);
        QCoro::waitFor(run.run());
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(run.state().reportUpload(), States::ok);
        // The first upload's refusal, had it not been ended, would come now: it changes nothing.
        QTRY_VERIFY_WITH_TIMEOUT(server().journal().size() >= 2, 5000);
        // Waits longer than the 800 ms for which the refusal is held back, so a late answer would
        // have had time to change the row.
        QTest::qWait(1000);
        QCOMPARE(run.state().reportUpload(), States::ok);
        // The upload that was ended sends no signal of its own; the single one belongs to the
        // second run.
        QCOMPARE(finished.size(), 1);
    }

    // A 30 MB app log and a 300 MB core log go with their last 8 MiB each, packed while the loop
    // goes on: it is never held for more than 100 ms from the run's start to the upload's end.
    void aReportOfLargeLogsSendsTheirTailsAndKeepsTheLoopFree() {
        const QString operationLog = QCoro::waitFor(app::operationLogPath());
        const QString coreLog = QCoro::waitFor(app::appLogPath());
        // Removes both logs however the test ends, so the tests after it do not pack hundreds of
        // megabytes left in the data directory.
        const auto remove = qScopeGuard([&] {
            QFile::remove(operationLog);
            QFile::remove(coreLog);
        });
        writeLog(operationLog, 30'000'000);
        writeLog(coreLog, 300'000'000);
        FakeMachine machine;
        auto environment = machine.environment();
        environment.upload = &app::diagnostics::uploadDiagnosisArchive;
        NetworkDiagnosis run(true, environment);
        QSignalSpy finished(&run, &NetworkDiagnosis::uploadFinished);

        // The process's first request reads the system's authorities and sets up TLS, once; the
        // app does that at its start, before any page.
        QVERIFY(await(app::diagnostics::uploadDiagnosisArchive(QStringLiteral("20240506-0708.zip"),
                                                               emptyZip(), nullptr)));
        // Starts watching only after the warm-up upload, so the one-time setup is not counted
        // against the run.
        const LoopWatch watch;
        QCoro::waitFor(run.run());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        // Read before the checks below, because unpacking the archive and reading the file tails
        // run on this thread and would count as time the loop was held.
        const qint64 longest = watch.longestMs();
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY2(longest < 100, qPrintable(QStringLiteral("the loop was held %1 ms").arg(longest)));

        const vendorsim::JournalEntry *upload = nullptr;
        // Goes on to the last match on purpose: the warm-up upload is on the same path and comes
        // first in the journal.
        for (const auto &entry : server().journal())
            if (entry.path == uploadPath)
                upload = &entry;
        QVERIFY(upload);
        const QByteArray archive = upload->parts.first().content;
        const qint64 tail = app::diagnostics::archivedLogTailBytes;
        // 8 << 20 is 8,388,608 bytes, less than either log, so both must have been cut.
        QCOMPARE(tail, qint64(8) << 20);
        const QByteArray coreEntry = archiveEntry(archive, "vantoqor.log");
        QCOMPARE(coreEntry.size(), tail);
        QVERIFY(coreEntry == fileTail(coreLog, tail));
        const QByteArray operationEntry = archiveEntry(archive, "operation.log");
        QCOMPARE(operationEntry.size(), tail);
        QVERIFY(operationEntry == fileTail(operationLog, tail));
        QVERIFY(!archiveEntry(archive, "environmental.txt").isEmpty());
    }

    // A run that sends its report ends the upload of the report before it, on the same page or
    // on the page opened again, so that uploads never stack up; its own upload goes through.
    void aNewRunEndsTheEarlierUpload_data() {
        QTest::addColumn<bool>("samePage");
        QTest::newRow("the same page") << true;
        QTest::newRow("the page opened again") << false;
    }
    void aNewRunEndsTheEarlierUpload() {
        QFETCH(bool, samePage);
        vendorsim::Fault held;
        // Six seconds is longer than the waits further down, so the first upload can end in time
        // only by being ended, not by getting its answer.
        held.delay = 6s;
        held.times = 1;
        server().setFault(uploadPath, held);
        UploadEnds record;
        record.clock.start();
        FakeMachine machine;
        auto environment = machine.environment();
        environment.upload = [&record](QString name, QByteArray bytes,
                                       std::shared_ptr<app::TransferControl> transfer) {
            return timedUpload(&record, std::move(name), std::move(bytes), std::move(transfer));
        };
        auto first = std::make_unique<NetworkDiagnosis>(true, environment);
        QCoro::waitFor(first->run());
        QCOMPARE(first->state().reportUpload(), States::checking);
        // The first upload has reached the stand-in, which holds its answer.
        QTRY_VERIFY_WITH_TIMEOUT(server().requestsTo(uploadPath) == 1, 5000);
        // Gives the first upload a little time to end by mistake before the next line checks that
        // it is still going.
        QTest::qWait(200);
        QVERIFY(record.ends.isEmpty());

        std::unique_ptr<NetworkDiagnosis> second;
        if (!samePage) {
            // The first page is gone before the second one exists, so ending its upload cannot
            // depend on the old object still being there.
            first.reset();
            second = std::make_unique<NetworkDiagnosis>(true, environment);
        }
        NetworkDiagnosis &again = samePage ? *first : *second;
        const qint64 secondStart = record.clock.elapsed();
        QCoro::waitFor(again.run());
        // The 3 s limit is shorter than the 6 s delay, and the first recorded end must be the
        // refused one: the old upload stops before the new one completes.
        QTRY_COMPARE_WITH_TIMEOUT(record.ends.size(), 2, 3000);
        QCOMPARE(record.ends[0].second, false);
        QVERIFY2(record.ends[0].first - secondStart < 2000,
                 qPrintable(QStringLiteral("ended %1 ms after the new run began")
                                .arg(record.ends[0].first - secondStart)));
        QCOMPARE(record.ends[1].second, true);
        QTRY_COMPARE(again.state().reportUpload(), States::ok);
        QCOMPARE(server().requestsTo(uploadPath), 2);
        // The request that was ended must also leave the client's count, so that nothing lingers
        // after both uploads are over.
        QTRY_COMPARE(app::HttpClient::requestsInFlight(), 0);
    }

    void aDiagnosisThatGoesAwayMidUploadIsLeftAlone() {
        vendorsim::Fault fault;
        fault.delay = 300ms;
        server().setFault(uploadPath, fault);
        FakeMachine machine;
        auto environment = machine.environment();
        environment.upload = &app::diagnostics::uploadDiagnosisArchive;
        auto run = std::make_unique<NetworkDiagnosis>(true, environment);
        QCoro::waitFor(run->run());
        QCOMPARE(run->state().reportUpload(), States::checking);
        // Destroys the run while the server still holds back its answer for 300 ms.
        run.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!server().journal().isEmpty(), 5000);
        // Waits past that delay, so the upload's continuation gets its turn after the run is gone.
        // There is nothing to compare: the test passes if this does not crash.
        QTest::qWait(400);
    }
};

int main(int argc, char **argv) {
    // The environment is prepared before the application object is built, so Qt and the app see
    // the test's settings from the start.
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestNetworkDiagnosis test;
    // The number of failed tests becomes the exit status, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_networkdiagnosis.moc"
