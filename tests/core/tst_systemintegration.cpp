/*
 * Checks the pieces that touch the operating system: the address script, the proxy values in the
 * registry and the ipconfig calls behind the kill switch. initTestCase takes the system's platform
 * facilities and swaps in a shell that records commands instead of running them, while the
 * registry stays the one createSystem() supplied. The script tests compare the written file byte
 * for byte, and the proxy tests read the registry back after each change. The recording shell is
 * shared by the tests, so those that look at its calls clear them first.
 */
#include "app/core/systemintegration.h"

#include "coretestenv.h"

#include "tests/fakes/filecontents.h"
#include "tests/fakes/filemode.h"
#include "tests/fakes/fulldisk.h"

#include "app/frame/applogger.h"

#include <QtEndian>

using namespace app;

using fakes::readFile;

namespace {

// Stands in for the shell: it starts nothing, keeps a text for each request and lets a test decide
// when a held program ends.
class RecordingShell final : public platform::Shell {
public:
    QStringList calls;
    QString moduleFileName(int) override { return QStringLiteral("/opt/plimox/PlimoX"); }
    bool shellExecute(const QString &verb, const QString &file, const QString &parameters,
                      const QString &, int showCommand) override {
        // For a release with an empty verb this gives "|ipconfig|/release|0". The working
        // directory is not recorded. The three texts are filled in by one arg() call, so a percent
        // sign in one of them is not taken for a placeholder.
        calls << QStringLiteral("%1|%2|%3|%4").arg(verb, file, parameters).arg(showCommand);
        return true;
    }
    // While `holds`, a program started with shellExecuteThen runs until endOldest().
    bool holds = false;
    // Completion callbacks of the held programs, oldest first.
    QList<std::function<void()>> running;
    bool shellExecuteThen(const QString &verb, const QString &file, const QString &parameters,
                          const QString &directory, int showCommand,
                          std::function<void()> finished) override {
        shellExecute(verb, file, parameters, directory, showCommand);
        // When nothing is held, the callback runs before this method returns, so work waiting for
        // the program's end starts inside the same call.
        if (holds)
            running << std::move(finished);
        else
            finished();
        return true;
    }
    // The callback is taken out of the list before it runs, so it may start another program, which
    // appends to the list. With nothing running this does nothing.
    void endOldest() {
        if (!running.isEmpty())
            running.takeFirst()();
    }
};

// An unset member means that the value, or the whole key, could not be read, which keeps a missing
// server apart from an empty one.
struct ProxyValues {
    std::optional<quint32> enable;
    std::optional<QString> server;
};

ProxyValues readProxy() {
    platform::Registry &registry = *platformFacilities().registry;
    platform::RegKey key = 0;
    ProxyValues values;
    if (registry.regOpenKeyEx(platform::RegistryRoot::CurrentUser, internetSettingsPath,
                              platform::RegistryAccess::Read, &key) != 0)
        return values;
    std::uint32_t type = 0;
    QByteArray data;
    if (registry.regQueryValueEx(key, "ProxyEnable", &type, &data) == 0)
        values.enable = qFromLittleEndian<quint32>(data.constData());
    if (registry.regQueryValueEx(key, "ProxyServer", &type, &data) == 0)
        values.server = QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()),
                                           data.size() / 2 - 1);
    registry.regCloseKey(key);
    return values;
}

} // namespace

class TestSystemIntegration : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Borrowed: the platform facilities own the shell, and the pointer holds only as long as they
    // are not replaced again.
    RecordingShell *m_shell = nullptr;

private Q_SLOTS:
    void initTestCase() {
        coretest::useFolders(m_dir);
        auto facilities = PlatformFacilities::createSystem();
        auto shell = std::make_unique<RecordingShell>();
        // Taken before the move below, which leaves the local pointer empty.
        m_shell = shell.get();
        facilities->shell = std::move(shell);
        replacePlatformFacilities(std::move(facilities));
    }

    void setIpScript_data() {
        QTest::addColumn<QString>("ipv6");
        QTest::addColumn<int>("metric");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray head = "@echo off\n"
                                "set \"adapterName=PlimoXQuendral\"\n"
                                "set \"IPv4Address=10.66.66.1\"\n"
                                "set \"IPv4Mask=255.255.255.0\"\n";
        const QByteArray address =
            "netsh interface ip set address name=\"%adapterName%\" source=static "
            "addr=%IPv4Address% mask=%IPv4Mask% gateway=none\n";
        // The script ends with six blanks and no line break; the comparison is exact, so they
        // count.
        const QByteArray tail = "echo IPv4 and IPv6 addresses have been set for %adapterName%.\n"
                                "pause\n"
                                "      ";
        // Without IPv6 the place of its commands is taken by one empty line.
        QTest::newRow("IPv4 only, plain route")
            << QString() << 0
            << head + "netsh interface ipv4 set interface \"%adapterName%\" metric=0\n" + address +
                   "\n" + tail;
        // The metric goes to the IPv4 interface alone: with 250 given, the IPv6 line still says 0.
        // The blank after %IPv6Address% and the line of eight blanks are part of the expected
        // text.
        QTest::newRow("with IPv6, route enabled")
            << QStringLiteral("fd00:6666::1") << 250
            << head + "netsh interface ipv4 set interface \"%adapterName%\" metric=250\n" +
                   address +
                   "set \"IPv6Address=fd00:6666::1\"\n"
                   "netsh interface ipv6 set interface \"%adapterName%\" metric=0\n"
                   "netsh interface ipv6 set address \"%adapterName%\" %IPv6Address% \n"
                   "        \n" +
                   tail;
    }

    void setIpScript() {
        QFETCH(QString, ipv6);
        QFETCH(int, metric);
        QFETCH(QByteArray, expected);
        const QString path = m_dir.filePath(QStringLiteral("xdg_data_home/PlimoX/Core/setIp.bat"));
        QVERIFY(writeSetIpScript("10.66.66.1", ipv6, "PlimoXQuendral", path, metric));
        QCOMPARE(readFile(path), expected);
        // Read and write for the owner, nothing for anyone else.
        QCOMPARE(fakes::unixMode(path), 0600);
    }

    // The service runs the script with its privileges: text that is no address never reaches it.
    void setIpScriptRefusesWhatIsNoAddress_data() {
        QTest::addColumn<QString>("ipv4");
        QTest::addColumn<QString>("ipv6");
        QTest::addColumn<QString>("adapter");
        // Put into the script as it stands, the quote would close the set "..." line and the rest
        // would run as a command of its own.
        QTest::newRow("command in IPv4") << "10.0.0.1\" & del x & \""
                                         << ""
                                         << "PlimoXQuendral";
        // A valid address of the wrong family is refused as well.
        QTest::newRow("IPv6 in the IPv4 place") << "fd00::1"
                                                << ""
                                                << "PlimoXQuendral";
        // The address is well formed up to its scope, but a percent sign has a meaning of its own
        // in a batch file.
        QTest::newRow("scope in IPv6") << "10.0.0.1"
                                       << "fe80::1%eth0"
                                       << "PlimoXQuendral";
        QTest::newRow("quote in adapter") << "10.0.0.1"
                                          << ""
                                          << "a\"b";
    }

    void setIpScriptRefusesWhatIsNoAddress() {
        QFETCH(QString, ipv4);
        QFETCH(QString, ipv6);
        QFETCH(QString, adapter);
        // The text builder itself throws, so the refusal comes before a file is involved.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, setIpScriptText(ipv4, ipv6, adapter, 0));
    }

    void aScriptThatCannotBeWrittenLeavesTheOldOneAndIsLogged() {
        FAKES_RUN_ON_A_SMALL_DISK();
        const QString root = fakes::smallDiskRoot();
        QTemporaryDir logDir;
        app::AppLogger::instance().attachSink(std::make_unique<app::LogFileSink>(
            logDir.filePath(QStringLiteral("operation.log")), app::LogFileSink::defaultSizeLimit,
            [](const QString &failure) { qWarning("%s", qPrintable(failure)); }));
        const QString path = root + QStringLiteral("/Core/setIp.bat");
        // The first write has to succeed, as it provides the old script that the failed one must
        // leave in place.
        QVERIFY(writeSetIpScript("10.66.66.1", QString(), "PlimoXQuendral", path, 0));
        const QByteArray before = readFile(path);
        fakes::fillDisk(root);

        // Both addresses and the metric differ from the first call, so even a partly replaced file
        // would show in the comparison.
        QVERIFY(!writeSetIpScript("10.66.66.2", "fd00:6666::2", "PlimoXQuendral", path, 250));
        QCOMPARE(readFile(path), before);
        // The failed attempt must not leave a temporary file next to the script either.
        QCOMPARE(fakes::namesBesideFiller(root + QStringLiteral("/Core")),
                 QStringList{"setIp.bat"});
        const QStringList lines = app::readLogLines(app::AppLogger::instance());
        // Exactly one line: the successful write logs nothing and the failed one logs once.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("writeSetIpScript error: ")),
                 qPrintable(lines.first()));
    }

    void systemProxyValues() {
        // An empty server text switches the proxy off and is stored as an empty value, not left
        // out.
        enableSystemProxy(QString());
        ProxyValues values = readProxy();
        QCOMPARE(values.enable, std::optional<quint32>(0));
        QCOMPARE(values.server, std::optional<QString>(QString()));

        // Only the port is passed; the loopback host is put in front of it.
        coretest::await(setLocalSystemProxy("7890"));
        values = readProxy();
        QCOMPARE(values.enable, std::optional<quint32>(1));
        QCOMPARE(values.server, std::optional<QString>("127.0.0.1:7890"));

        // A stop turns the proxy off and leaves the server text.
        disableProxyOnStop();
        values = readProxy();
        QCOMPARE(values.enable, std::optional<quint32>(0));
        QCOMPARE(values.server, std::optional<QString>("127.0.0.1:7890"));

        // Switched on first, so that the 0 read below must come from disableSystemProxy.
        enableSystemProxy("127.0.0.1:1");
        disableSystemProxy(platform::RegistryRoot::CurrentUser, internetSettingsPath);
        QCOMPARE(readProxy().enable, std::optional<quint32>(0));
        // A key that cannot be opened changes nothing and raises nothing.
        disableSystemProxy(platform::RegistryRoot::CurrentUser, "Software\\Nowhere");
    }

    void killSwitchCommandsAreRequested() {
        m_shell->calls.clear();
        // Nothing is held here, so the release ends inside this call and the renewal can start at
        // once.
        WindowsNetworkUtils::disconnect();
        WindowsNetworkUtils::reconnect();
        QCOMPARE(m_shell->calls, (QStringList{"|ipconfig|/release|0", "|ipconfig|/renew|0"}));
    }

    // Asked for together (a sign-out with the kill switch on), the renewal starts only once the
    // release has ended: started side by side, the release could land last.
    void theRenewalWaitsForTheRelease() {
        m_shell->calls.clear();
        m_shell->holds = true;
        WindowsNetworkUtils::disconnect();
        WindowsNetworkUtils::reconnect();
        // The renewal has been asked for but not started, so the shell has seen the release alone.
        QCOMPARE(m_shell->calls, QStringList{"|ipconfig|/release|0"});
        // Ending the release starts the waiting renewal from within its completion callback.
        m_shell->endOldest();
        QCOMPARE(m_shell->calls, (QStringList{"|ipconfig|/release|0", "|ipconfig|/renew|0"}));
        // A release asked for while the renewal runs waits for it in turn.
        WindowsNetworkUtils::disconnect();
        QCOMPARE(m_shell->calls.size(), 2);
        // Switched off before the renewal ends, so the release it lets start finishes at once and
        // nothing is left waiting for a later test.
        m_shell->holds = false;
        m_shell->endOldest();
        QCOMPARE(m_shell->calls.last(), QStringLiteral("|ipconfig|/release|0"));
    }
};

QTEST_GUILESS_MAIN(TestSystemIntegration)
#include "tst_systemintegration.moc"
