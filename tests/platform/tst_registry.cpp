/*
 * Runs the registry against a JSON file in a temporary configuration folder and checks both what
 * the calls return and what ends up in the file. Values go in as the raw bytes Windows programs
 * pass, and a second registry object reads them back from disk. The remaining tests cover refused
 * calls, a full disk and a damaged file, where the stored text must either stay as it was or be
 * kept under another name. The tests share one folder, so each one that depends on the file's
 * content prepares it first.
 */
#include "platform/platformlog.h"
#include "platform/registry.h"
#include "platform/storedfile.h"

#include "tests/fakes/filecontents.h"
#include "tests/fakes/fulldisk.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace platform;

namespace {

const QString internetSettings =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

// The bytes of a Dword value, lowest first on any host: 1 becomes 01 00 00 00.
QByteArray dword(quint32 value) {
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray wide(const QString &text) {
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
}

// Returns 0 when the key cannot be opened, which callers check before using the handle.
RegKey openInternetSettings(Registry &registry) {
    RegKey key = 0;
    if (registry.regOpenKeyEx(RegistryRoot::CurrentUser, internetSettings,
                              RegistryAccess::AllAccess, &key) != RegistryStatus::Success)
        return 0;
    return key;
}

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    // Has to run before the first createRegistry(), so that the tests never touch the user's own
    // configuration.
    void initTestCase() { qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8()); }

    void valuesSurviveAsWindowsStoresThem() {
        auto registry = createRegistry();
        RegKey key = 0;
        // Nothing has been stored yet, but this key opens all the same, unlike the unknown key in
        // failuresLeaveTheRegistryAlone().
        QCOMPARE(registry->regOpenKeyEx(RegistryRoot::CurrentUser, internetSettings,
                                        RegistryAccess::AllAccess, &key),
                 RegistryStatus::Success);
        QCOMPARE(registry->regSetValueEx(key, "ProxyEnable", RegistryType::Dword, dword(1)),
                 RegistryStatus::Success);
        QCOMPARE(
            registry->regSetValueEx(key, "ProxyServer", RegistryType::Sz, wide("127.0.0.1:7890")),
            RegistryStatus::Success);
        QCOMPARE(registry->regCloseKey(key), RegistryStatus::Success);

        // A second session reads what the first wrote; key names ignore case.
        auto reader = createRegistry();
        QCOMPARE(reader->regOpenKeyEx(RegistryRoot::CurrentUser, internetSettings.toLower(),
                                      RegistryAccess::Read, &key),
                 RegistryStatus::Success);
        std::uint32_t type = 0;
        QByteArray data;
        QCOMPARE(reader->regQueryValueEx(key, "ProxyEnable", &type, &data),
                 RegistryStatus::Success);
        // Type and bytes are compared separately: the type must survive the file along with the
        // value, and the text must come back with its closing null.
        QCOMPARE(type, RegistryType::Dword);
        QCOMPARE(data, dword(1));
        QCOMPARE(reader->regQueryValueEx(key, "ProxyServer", &type, &data),
                 RegistryStatus::Success);
        QCOMPARE(type, RegistryType::Sz);
        QCOMPARE(data, wide("127.0.0.1:7890"));
        QCOMPARE(reader->regQueryValueEx(key, "Missing", &type, &data),
                 RegistryStatus::FileNotFound);
        reader->regCloseKey(key);

        QFile file(m_dir.filePath(QStringLiteral("PlimoX/registry.json")));
        // Only the group and other read bits are masked out and compared with none; the owner's
        // bits do not matter here.
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // Pins the layout of the file, not just its content: two spaces per level, the type before
        // the value, and the text stored readably without its closing null.
        QVERIFY(text.contains("\"ProxyServer\": {\n      \"type\": \"REG_SZ\",\n      \"value\": "
                              "\"127.0.0.1:7890\""));
    }

    void failuresLeaveTheRegistryAlone() {
        auto registry = createRegistry();
        RegKey key = 0;
        // Opening does not create a missing key; it reports FileNotFound.
        QCOMPARE(registry->regOpenKeyEx(RegistryRoot::CurrentUser, "Software\\Nobody", 0, &key),
                 RegistryStatus::FileNotFound);
        // The path is the one that opens under CurrentUser, so the refusal comes from the root.
        QCOMPARE(registry->regOpenKeyEx(0x80000002, internetSettings, 0, &key),
                 RegistryStatus::InvalidHandle);
        // 999 was not handed out by regOpenKeyEx(), so the value must not be looked at or stored.
        QCOMPARE(registry->regSetValueEx(999, "ProxyEnable", RegistryType::Dword, dword(0)),
                 RegistryStatus::InvalidHandle);
        QCOMPARE(registry->regOpenKeyEx(RegistryRoot::CurrentUser, internetSettings, 0, &key),
                 RegistryStatus::Success);
        // One byte where a Dword needs four; the size is checked against the type.
        QCOMPARE(registry->regSetValueEx(key, "ProxyEnable", RegistryType::Dword, "\1"),
                 RegistryStatus::InvalidParameter);
        registry->regCloseKey(key);
    }

    // Stores one value while there is room, fills the disk, then tries a second. The second call
    // must fail at once and leave both the file and the values in memory as they were.
    void aValueTheDiskCannotTakeIsRefused() {
        FAKES_RUN_ON_A_SMALL_DISK();
        const QString root = fakes::smallDiskRoot();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root));
        const QString path = root + QStringLiteral("/PlimoX/registry.json");
        auto registry = createRegistry();
        const RegKey key = openInternetSettings(*registry);
        QVERIFY(key != 0);
        QCOMPARE(
            registry->regSetValueEx(key, "ProxyServer", RegistryType::Sz, wide("127.0.0.1:7890")),
            RegistryStatus::Success);
        // Kept to compare byte for byte after the refused write, which proves that the old file
        // was not truncated or half replaced.
        const QByteArray before = fakes::readFile(path);
        QVERIFY(before.contains("127.0.0.1:7890"));
        fakes::fillDisk(root);

        // The whole file is far below the 16 KiB a buffered write would hold back until commit.
        QCOMPARE(registry->regSetValueEx(key, "ProxyEnable", RegistryType::Dword, dword(1)),
                 RegistryStatus::AccessDenied);
        QCOMPARE(fakes::readFile(path), before);
        // A temporary file of the failed write must not stay beside the registry file.
        QCOMPARE(fakes::namesBesideFiller(root + QStringLiteral("/PlimoX")),
                 QStringList{"registry.json"});
        QByteArray data;
        // Asked of the same registry object, so this also shows that the refused value was not
        // kept in memory, while the earlier one is still there.
        QCOMPARE(registry->regQueryValueEx(key, "ProxyEnable", nullptr, &data),
                 RegistryStatus::FileNotFound);
        QCOMPARE(registry->regQueryValueEx(key, "ProxyServer", nullptr, &data),
                 RegistryStatus::Success);
        registry->regCloseKey(key);
    }

    void aFileThatCannotBeReadIsKeptAsideAndTheValuesStartAfresh_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        // The doubled escapes leave two backslashes in the JSON text, which stand for one in the
        // key name. "Nobody" serves below as a trace of the old content.
        const QByteArray keyName = "\"HKEY_CURRENT_USER\\\\Software\\\\Nobody\":";
        // Copying or printing the tree recurses once per level; the deepest of these exhausts the
        // stack of any build.
        for (int depth : {1000, 10000, 100000})
            QTest::addRow("nested %d deep", depth)
                << "{" + keyName + QByteArray(depth, '[') + QByteArray(depth, ']') + "}"
                << "the text nests deeper than a stored document may";
        // Two objects are opened and none is closed.
        QTest::newRow("cut off") << "{" + keyName + "{"
                                 << "the text is not JSON";
        // Valid JSON, but the top level has to be an object.
        QTest::newRow("a list") << QByteArray("[1]") << "it holds no object";
    }

    void aFileThatCannotBeReadIsKeptAsideAndTheValuesStartAfresh() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString path = m_dir.filePath(QStringLiteral("PlimoX/registry.json"));
        // The rows share one folder. Copies left by the previous row would push the next number
        // past the .damaged.2 expected below.
        for (const QString &copy : platform::damagedCopies(path))
            QVERIFY(QFile::remove(copy));
        // The copy of an earlier damage stays beside the newest.
        fakes::writeFile(path + QStringLiteral(".damaged"), "an earlier damage");
        fakes::writeFile(path, content);
        QStringList lines;
        // The writer refers to the local list, so an empty writer is put back once the calls under
        // test are done.
        setLogWriter([&lines](const QString &line) { lines << line; });

        auto registry = createRegistry();
        const RegKey key = openInternetSettings(*registry);
        QVERIFY(key != 0);
        // Writing after the damage must work and must not overwrite the text that was kept aside.
        QCOMPARE(registry->regSetValueEx(key, "ProxyEnable", RegistryType::Dword, dword(1)),
                 RegistryStatus::Success);
        QByteArray data;
        QCOMPARE(registry->regQueryValueEx(key, "ProxyEnable", nullptr, &data),
                 RegistryStatus::Success);
        QCOMPARE(data, dword(1));
        registry->regCloseKey(key);
        setLogWriter({});

        QCOMPARE(fakes::readFile(path + QStringLiteral(".damaged")), "an earlier damage");
        QCOMPARE(fakes::readFile(path + QStringLiteral(".damaged.2")), content);
        // The new file starts from nothing and carries over no part of the damaged text.
        QVERIFY(!fakes::readFile(path).contains("Nobody"));
        // Exactly one line is expected, although the registry is opened, written and read. Both
        // places are filled by one arg() call, so a percent sign in the path is not taken for a
        // place marker.
        QCOMPARE(lines,
                 QStringList{QStringLiteral("damaged file kept as %1.damaged.2: registry: %2")
                                 .arg(path, reason)});
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
