/*
 * Tests the files kept in the data folder: text files, the device code in qorID.txt and the
 * encrypted account in userInfo.json. The checks cover content, Unix mode, and what remains after
 * damage or a full disk. init() gives each test a fresh sandbox, while the log sink and its folder
 * last for the whole run. Several tests await getDataDirectory() before placing a file, since that
 * call creates the folder. Saving takes the account from the process-wide UserStore, which
 * cleanup() clears.
 */
#include "tests/fakes/filecontents.h"
#include "tests/fakes/fulldisk.h"

#include "app/frame/aeshelpers.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/userstore.h"
#include "frametestenv.h"

#include <QFile>
#include <QUuid>
#include <QtTest>

#include <qcoro/qcorotask.h>

using fakes::readFile;
using fakes::writeFile;

namespace {

// Both ids have the 36-character UUID form but differ in value, so a test can tell whether the
// stored or the hardware id was answered.
constexpr const char *storedId = "6f1c2a9e-3b7d-4e58-9a0c-1d2e3f4a5b6c";
constexpr const char *hardwareId = "4C4C4544-0042-3510-8052-B4C04F4E3732";

// The ordered type keeps the fields in this order, so dump() can be compared with the stored text.
// The null newToken has to survive the round trip too.
const nlohmann::ordered_json accountJson = {
    {"token", "tok-1"}, {"newToken", nullptr}, {"uuid", "u-1"}, {"email", "ana@example.com"}};

} // namespace

class TestAppFiles : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<frametest::XdgSandbox> m_sandbox;
    // Kept apart from the sandboxes because the sink attached in initTestCase() goes on using its
    // path after each sandbox is deleted.
    QTemporaryDir m_logDir;

    QString dataFile(const char *name) const {
        return m_sandbox->dataDirectory() + u'/' + QLatin1String(name);
    }

private Q_SLOTS:
    void initTestCase() {
        frametest::setUpAppContext();
        QVERIFY(m_logDir.isValid());
        app::AppLogger::instance().attachSink(std::make_unique<app::LogFileSink>(
            m_logDir.filePath(QStringLiteral("operation.log")), app::LogFileSink::defaultSizeLimit,
            [](const QString &failure) { qWarning("%s", qPrintable(failure)); }));
    }
    void init() {
        m_sandbox = std::make_unique<frametest::XdgSandbox>();
        // Runs before each data row as well, so a test can count the log lines that it caused
        // itself.
        QFile::remove(m_logDir.filePath(QStringLiteral("operation.log")));
    }
    void cleanup() {
        app::UserStore::instance().currentAccount() = std::nullopt;
        m_sandbox.reset();
    }

    void placesTheDataDirectoryPrivately() {
        // The data home is the user's folder, not the client's: its mode stays as it is.
        const QString dataHome = m_sandbox->path() + QStringLiteral("/xdg_data_home");
        // Sets 0755 explicitly, so the check at the end does not depend on the umask the test runs
        // under.
        QVERIFY(QFile::setPermissions(dataHome, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther));
        const QString expected = m_sandbox->path() + QStringLiteral("/xdg_data_home/PlimoX/Core");
        QCOMPARE(QCoro::waitFor(app::getDataDirectory()), expected);
        QCOMPARE(QCoro::waitFor(app::getUserInfoFilePath()),
                 expected + QStringLiteral("/userInfo.json"));
        QCOMPARE(QCoro::waitFor(app::operationLogPath()),
                 expected + QStringLiteral("/operation.log"));
        // Both levels that the client creates, PlimoX and Core, must be closed to others, not just
        // the innermost one.
        QCOMPARE(frametest::unixMode(expected), 0700);
        QCOMPARE(frametest::unixMode(m_sandbox->path() + QStringLiteral("/xdg_data_home/PlimoX")),
                 0700);
        QCOMPARE(frametest::unixMode(dataHome), 0755);
    }

    void writesAndReadsTextFiles() {
        const QString path = m_sandbox->path() + QStringLiteral("/a/b/note.txt");
        QCOMPARE(app::readTextFileOrEmpty(path), QString());
        app::writeTextFile(QStringLiteral("first, longer text"), path);
        // The second text is shorter on purpose: written over the first without truncation, it
        // would leave "zweite longer text".
        app::writeTextFile(QStringLiteral("zweite"), path);
        QCOMPARE(app::readTextFileOrEmpty(path), QStringLiteral("zweite"));
        QCOMPARE(frametest::unixMode(path), 0600);
        QCOMPARE(frametest::unixMode(m_sandbox->path() + QStringLiteral("/a/b")), 0700);
        QCOMPARE(frametest::unixMode(m_sandbox->path() + QStringLiteral("/a")), 0700);

        // 0xC3 opens a two-byte sequence that 0x28 cannot continue. A missing file reads as empty,
        // but a file that is not UTF-8 has to throw.
        writeFile(path, "bad \xc3\x28 bytes");
        QVERIFY_THROWS_EXCEPTION(app::FileError, (void)app::readTextFileOrEmpty(path));
    }

    void rewritesOnlyAChangedOrSharedFile() {
        const QString path = m_sandbox->path() + QStringLiteral("/c/prefs.txt");
        app::writeChangedTextFile(QStringLiteral("same text"), path);
        QCOMPARE(app::readTextFileOrEmpty(path), QStringLiteral("same text"));
        QCOMPARE(frametest::unixMode(path), 0600);
        // A time three days back makes a rewrite visible: any write would move the modification
        // time to the present.
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
        auto age = [&] {
            QFile file(path);
            // setFileTime() needs an open file, and ReadWrite keeps the content where WriteOnly
            // alone would truncate it.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        };
        auto modified = [&] { return QFileInfo(path).lastModified().toUTC(); };

        age();
        app::writeChangedTextFile(QStringLiteral("same text"), path);
        // Equal text and a private mode mean no write, so the old time stays. Whole seconds are
        // compared because file systems differ in how finely they store times.
        QCOMPARE(modified().toSecsSinceEpoch(), old.toSecsSinceEpoch());

        // Gives the file mode 0604. The text is unchanged, yet the call still has to bring the
        // mode back to 0600.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadOther);
        app::writeChangedTextFile(QStringLiteral("same text"), path);
        QCOMPARE(frametest::unixMode(path), 0600);

        age();
        // "same text" and "same size" are both nine characters long, so a comparison of file sizes
        // alone would miss this change.
        app::writeChangedTextFile(QStringLiteral("same size"), path);
        QCOMPARE(app::readTextFileOrEmpty(path), QStringLiteral("same size"));
        QVERIFY(modified() > old);
    }

    void aWriteOnAFullDiskLeavesTheOldFileWhole() {
        FAKES_RUN_ON_A_SMALL_DISK();
        const QString root = fakes::smallDiskRoot();
        // Moves the data home from the sandbox to the small disk; the sandbox of the next test
        // sets the variable again.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root));
        const QString folder = QCoro::waitFor(app::getDataDirectory());
        const QString note = folder + QStringLiteral("/note.txt");
        const QString userInfo = folder + QStringLiteral("/userInfo.json");
        app::writeTextFile(QStringLiteral("the old text"), note);
        // A legacy plain account file, which the load would encrypt in place.
        const QByteArray storedAccount = QByteArray::fromStdString(accountJson.dump());
        writeFile(userInfo, storedAccount);
        fakes::fillDisk(root);

        QFile filler(root + QStringLiteral("/filler"));
        // No room at all, and room for a part of the text only: the short write must not win. The
        // text is below the 16 KiB a buffered write would hold back until commit, where the
        // failure would come too late to keep the old file.
        for (const qint64 room : {qint64(0), qint64(8192)}) {
            // Shrinking the filler frees exactly `room` bytes: none in the first pass, then 8 KiB
            // for a text of 12 KiB, so the write starts but cannot finish.
            QVERIFY(filler.resize(filler.size() - room));
            const QString text(12 * 1024, u'n');
            QVERIFY_THROWS_EXCEPTION(app::FileError, app::writeTextFile(text, note));
            QCOMPARE(readFile(note), QByteArray("the old text"));
            QVERIFY_THROWS_EXCEPTION(app::FileError, app::writeChangedTextFile(text, note));
            QCOMPARE(readFile(note), QByteArray("the old text"));
            // A failed write must not leave a partial or temporary file beside the two that were
            // there.
            QCOMPARE(fakes::namesBesideFiller(folder), (QStringList{"note.txt", "userInfo.json"}));
            // Takes up the freed space again, so that the next pass and the account checks below
            // start from a full disk.
            fakes::fillDisk(root);
        }

        // The account is restored all the same, and a save that fails leaves the file as it was.
        QCOMPARE(QCoro::waitFor(app::loadStoredAccount())->json(), accountJson);
        QCOMPARE(readFile(userInfo), storedAccount);
        // saveUserInfoFile() reports the failure through its result, where writeTextFile() throws.
        QVERIFY(!QCoro::waitFor(app::saveUserInfoFile()));
        QCOMPARE(readFile(userInfo), storedAccount);
        QCOMPARE(fakes::namesBesideFiller(folder), (QStringList{"note.txt", "userInfo.json"}));

        // With room again the next write goes through.
        QVERIFY(filler.remove());
        app::writeTextFile(QStringLiteral("the new text"), note);
        QCOMPARE(readFile(note), QByteArray("the new text"));
    }

    void keepsTheDeviceCode_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("hardwareId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stored id is answered unchanged")
            << QByteArray(storedId) << hardwareId << storedId;
        QTest::newRow("empty file takes the hardware id")
            << QByteArray("") << hardwareId << hardwareId;
        // "<uuid>" is a marker rather than a value: the test then accepts any valid UUID, since a
        // random one cannot be known ahead.
        QTest::newRow("no hardware id gives a random UUID") << QByteArray("") << ""
                                                            << "<uuid>";
        QTest::newRow("a hardware id of another form gives a random UUID")
            << QByteArray("") << "HW-1"
            << "<uuid>";
    }
    void keepsTheDeviceCode() {
        QFETCH(QByteArray, stored);
        QFETCH(QString, hardwareId);
        QFETCH(QString, expected);
        QCoro::waitFor(app::getDataDirectory());
        writeFile(dataFile("qorID.txt"), stored);
        int queries = 0;
        // Counts its calls, so the test can show that the hardware is asked only when no id is
        // stored.
        const auto query = [&] {
            ++queries;
            return hardwareId;
        };

        const QString id = QCoro::waitFor(app::getDeviceCode(query));
        if (expected == QLatin1String("<uuid>")) {
            QVERIFY(!QUuid::fromString(id).isNull());
            // 32 hex digits and four hyphens make 36; the braces that QUuid::toString() adds by
            // default would make it 38.
            QCOMPARE(id.size(), 36);
        } else
            QCOMPARE(id, expected);
        // An empty file costs one query and a stored id none. The count stays the same after the
        // second call below, which has to answer from the file.
        QCOMPARE(queries, stored.isEmpty() ? 1 : 0);
        QCOMPARE(readFile(dataFile("qorID.txt")), id.toUtf8());
        // Only a file written by the client is checked for its mode; a stored id keeps the file
        // the test made.
        if (stored.isEmpty())
            QCOMPARE(frametest::unixMode(dataFile("qorID.txt")), 0600);
        // Once written, the id stays.
        QCOMPARE(QCoro::waitFor(app::getDeviceCode(query)), id);
        QCOMPARE(queries, stored.isEmpty() ? 1 : 0);
    }

    // Any other text passes for another device at the backend; a folder or unreadable file in its
    // place fails every start that needs the id.
    void keepsADamagedDeviceCodeAside_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("folder");
        // Keeps 20 of the 36 characters, as an interrupted write might.
        QTest::newRow("cut off") << QByteArray(storedId).left(20) << false;
        QTest::newRow("another text") << QByteArray("abc") << false;
        // QUuid::fromString() accepts braces, so parsing alone would let this text through; the
        // stored form has to be matched more strictly.
        QTest::newRow("in braces") << "{" + QByteArray(storedId) + "}" << false;
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe") << false;
        QTest::newRow("a folder") << QByteArray() << true;
    }
    void keepsADamagedDeviceCodeAside() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, folder);
        const QString path = dataFile("qorID.txt");
        QCoro::waitFor(app::getDataDirectory());
        // The copy of an earlier damage, here a folder, stays beside the newest.
        QVERIFY(QDir().mkpath(path + QStringLiteral(".damaged/inner")));
        if (folder)
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inner")));
        else
            writeFile(path, stored);
        const auto query = [] { return QString::fromLatin1(hardwareId); };

        // Damage does not stop the call: the old content moves aside and a new id from the query
        // takes its place. As ".damaged" is already taken, the move has to go to ".damaged.2" and
        // overwrite nothing.
        QCOMPARE(QCoro::waitFor(app::getDeviceCode(query)), QString::fromLatin1(hardwareId));
        QCOMPARE(readFile(path), QByteArray(hardwareId));
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".damaged/inner")));
        if (folder)
            QVERIFY(QFileInfo::exists(path + QStringLiteral(".damaged.2/inner")));
        else
            QCOMPARE(readFile(path + QStringLiteral(".damaged.2")), stored);
        // The move is logged once, and the line names the copy so that it can be found.
        const QStringList lines = app::readLogLines(app::AppLogger::instance());
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("qorID.txt.damaged.2: ")),
                 qPrintable(lines.first()));
        QCOMPARE(QCoro::waitFor(app::getDeviceCode(query)), QString::fromLatin1(hardwareId));
    }

    void aFailedQueryStoresNothing() {
        // The error has to pass through the coroutine to the awaiting caller and leave no
        // qorID.txt behind, so a later call starts afresh.
        const auto failing = []() -> QString { throw app::FileError("query failed"); };
        QVERIFY_THROWS_EXCEPTION(app::FileError, frametest::awaitTask(app::getDeviceCode(failing)));
        QVERIFY(!QFile::exists(dataFile("qorID.txt")));
    }

    void savesAndLoadsTheAccount() {
        QCoro::waitFor(app::saveUserInfoFile());
        const QByteArray signedOut = readFile(dataFile("userInfo.json"));
        // Signed out, the file is not empty: it holds the encryption of an empty text, which loads
        // as no account.
        QCOMPARE(app::decryptStoredText(QString::fromLatin1(signedOut)), QString());
        QCOMPARE(frametest::unixMode(dataFile("userInfo.json")), 0600);
        QCOMPARE(QCoro::waitFor(app::loadStoredAccount()), std::nullopt);

        app::UserStore::instance().currentAccount() = app::AccountRecord(accountJson);
        QCoro::waitFor(app::saveUserInfoFile());
        // The decrypted file must equal the dump exactly, with the same field order and the null
        // field kept.
        QCOMPARE(app::decryptStoredText(QString::fromLatin1(readFile(dataFile("userInfo.json")))),
                 QString::fromStdString(accountJson.dump()));
        const auto loaded = QCoro::waitFor(app::loadStoredAccount());
        QVERIFY(loaded);
        QCOMPARE(loaded->json(), accountJson);
        QCOMPARE(loaded->token(), QStringLiteral("tok-1"));
    }

    void loadsNoAccountFromAMissingOrEmptyFile() {
        // Nothing has been saved in this sandbox yet, so this is the missing-file case. Both cases
        // mean signed out and are not errors.
        QCOMPARE(QCoro::waitFor(app::loadStoredAccount()), std::nullopt);
        writeFile(dataFile("userInfo.json"), "");
        QCOMPARE(QCoro::waitFor(app::loadStoredAccount()), std::nullopt);
    }

    void upgradesALegacyPlainAccountFile() {
        QCoro::waitFor(app::getDataDirectory());
        writeFile(dataFile("userInfo.json"), QByteArray::fromStdString(accountJson.dump()));
        const auto loaded = QCoro::waitFor(app::loadStoredAccount());
        QVERIFY(loaded);
        QCOMPARE(loaded->uuid(), QStringLiteral("u-1"));
        // Loading rewrites the plain file in encrypted form. Key and IV are fixed, so the
        // ciphertext can be compared directly, without decrypting it.
        QCOMPARE(readFile(dataFile("userInfo.json")),
                 app::encryptToBase64(QString::fromStdString(accountJson.dump())).toLatin1());
        QCOMPARE(frametest::unixMode(dataFile("userInfo.json")), 0600);
    }

    void refusesAFileWithoutAnAccount_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("plain text that is not JSON") << QByteArray("not an account");
        // Decrypts and parses well, but a list is not an account object.
        QTest::newRow("encrypted list") << app::encryptText(QStringLiteral("[]")).toLatin1();
        QTest::newRow("encrypted non-JSON")
            << app::encryptText(QStringLiteral("{\"uuid\"")).toLatin1();
        // 24 characters that decode to one whole 16-byte block, so neither the Base64 form nor the
        // length gives it away.
        QTest::newRow("undecryptable") << QByteArray("AAAAAAAAAAAAAAAAAAAAAA==");
        // The account's readers recurse once per level of a field.
        const QByteArray deep = QByteArray(10000, '[') + QByteArray(10000, ']');
        QTest::newRow("encrypted account whose e-mail nests 10,000 levels")
            << app::encryptText(QString::fromLatin1("{\"uuid\":\"u-1\",\"email\":" + deep + "}"))
                   .toLatin1();
        // The object is one level and the 64 lists inside it make 65. This row is plain text, so
        // the nesting check has to cover the legacy form as well.
        QTest::newRow("plain account nested 65 levels")
            << QByteArray("{\"email\":" + QByteArray(64, '[') + QByteArray(64, ']') + "}");
    }
    void refusesAFileWithoutAnAccount() {
        QFETCH(QByteArray, content);
        QCoro::waitFor(app::getDataDirectory());
        writeFile(dataFile("userInfo.json"), content);
        // Unlike a missing or empty file, content that yields no account throws, so the caller can
        // tell damage from being signed out.
        QVERIFY_THROWS_EXCEPTION(app::StoredDocumentError,
                                 frametest::awaitTask(app::loadStoredAccount()));
        // What the file held is left for the caller to deal with.
        QCOMPARE(readFile(dataFile("userInfo.json")), content);
    }
};

// The guiless main creates a QCoreApplication, which QCoro::waitFor() needs for the event loop it
// runs.
QTEST_GUILESS_MAIN(TestAppFiles)
#include "tst_appfiles.moc"
