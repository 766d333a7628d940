#include "tests/fakes/filecontents.h"

#include "app/frame/aeshelpers.h"
#include "app/frame/appfiles.h"
#include "app/frame/userstore.h"
#include "frametestenv.h"

#include <QFile>
#include <QUuid>
#include <QtTest>

#include <qcoro/qcorotask.h>

using fakes::readFile;
using fakes::writeFile;

namespace {

const nlohmann::ordered_json accountJson = {
    {"token", "tok-1"}, {"newToken", nullptr}, {"uuid", "u-1"}, {"email", "ana@example.com"}};

} // namespace

class TestAppFiles : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<frametest::XdgSandbox> m_sandbox;

    QString dataFile(const char *name) const {
        return m_sandbox->dataDirectory() + u'/' + QLatin1String(name);
    }

private Q_SLOTS:
    void initTestCase() { frametest::setUpAppContext(); }
    void init() { m_sandbox = std::make_unique<frametest::XdgSandbox>(); }
    void cleanup() {
        app::UserStore::instance().currentAccount() = std::nullopt;
        m_sandbox.reset();
    }

    void placesTheDataDirectoryPrivately() {
        // The data home is the user's folder, not the client's: its mode stays as it is.
        const QString dataHome = m_sandbox->path() + QStringLiteral("/xdg_data_home");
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
        QCOMPARE(frametest::unixMode(expected), 0700);
        QCOMPARE(frametest::unixMode(m_sandbox->path() + QStringLiteral("/xdg_data_home/PlimoX")),
                 0700);
        QCOMPARE(frametest::unixMode(dataHome), 0755);
    }

    void writesAndReadsTextFiles() {
        const QString path = m_sandbox->path() + QStringLiteral("/a/b/note.txt");
        QCOMPARE(app::readTextFileOrEmpty(path), QString());
        app::writeTextFile(QStringLiteral("first, longer text"), path);
        app::writeTextFile(QStringLiteral("zweite"), path);
        QCOMPARE(app::readTextFileOrEmpty(path), QStringLiteral("zweite"));
        QCOMPARE(frametest::unixMode(path), 0600);
        QCOMPARE(frametest::unixMode(m_sandbox->path() + QStringLiteral("/a/b")), 0700);
        QCOMPARE(frametest::unixMode(m_sandbox->path() + QStringLiteral("/a")), 0700);

        writeFile(path, "bad \xc3\x28 bytes");
        QVERIFY_THROWS_EXCEPTION(app::FileError, (void)app::readTextFileOrEmpty(path));
    }

    void rewritesOnlyAChangedOrSharedFile() {
        const QString path = m_sandbox->path() + QStringLiteral("/c/prefs.txt");
        app::writeChangedTextFile(QStringLiteral("same text"), path);
        QCOMPARE(app::readTextFileOrEmpty(path), QStringLiteral("same text"));
        QCOMPARE(frametest::unixMode(path), 0600);
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
        auto age = [&] {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        };
        auto modified = [&] { return QFileInfo(path).lastModified().toUTC(); };

        age();
        app::writeChangedTextFile(QStringLiteral("same text"), path);
        QCOMPARE(modified().toSecsSinceEpoch(), old.toSecsSinceEpoch());

        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadOther);
        app::writeChangedTextFile(QStringLiteral("same text"), path);
        QCOMPARE(frametest::unixMode(path), 0600);

        age();
        app::writeChangedTextFile(QStringLiteral("same size"), path);
        QCOMPARE(app::readTextFileOrEmpty(path), QStringLiteral("same size"));
        QVERIFY(modified() > old);
    }

    void keepsTheDeviceCode_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("hardwareId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stored id is answered unchanged") << QByteArray("abc") << "HW-1"
                                                         << "abc";
        QTest::newRow("empty file takes the hardware id") << QByteArray("") << "HW-1"
                                                          << "HW-1";
        QTest::newRow("no hardware id gives a random UUID") << QByteArray("") << ""
                                                            << "<uuid>";
    }
    void keepsTheDeviceCode() {
        QFETCH(QByteArray, stored);
        QFETCH(QString, hardwareId);
        QFETCH(QString, expected);
        QCoro::waitFor(app::getDataDirectory());
        writeFile(dataFile("qorID.txt"), stored);
        int queries = 0;
        const auto query = [&] {
            ++queries;
            return hardwareId;
        };

        const QString id = QCoro::waitFor(app::getDeviceCode(query));
        if (expected == QLatin1String("<uuid>"))
            QVERIFY(!QUuid::fromString(id).isNull());
        else
            QCOMPARE(id, expected);
        QCOMPARE(queries, stored.isEmpty() ? 1 : 0);
        QCOMPARE(readFile(dataFile("qorID.txt")), id.toUtf8());
        if (stored.isEmpty())
            QCOMPARE(frametest::unixMode(dataFile("qorID.txt")), 0600);
        // Once written, the id stays.
        QCOMPARE(QCoro::waitFor(app::getDeviceCode(query)), id);
        QCOMPARE(queries, stored.isEmpty() ? 1 : 0);
    }

    void aFailedQueryStoresNothing() {
        const auto failing = []() -> QString { throw app::FileError("query failed"); };
        QVERIFY_THROWS_EXCEPTION(app::FileError, frametest::awaitTask(app::getDeviceCode(failing)));
        QVERIFY(!QFile::exists(dataFile("qorID.txt")));
    }

    void savesAndLoadsTheAccount() {
        QCoro::waitFor(app::saveUserInfoFile());
        const QByteArray signedOut = readFile(dataFile("userInfo.json"));
        QCOMPARE(app::decryptStoredText(QString::fromLatin1(signedOut)), QString());
        QCOMPARE(frametest::unixMode(dataFile("userInfo.json")), 0600);
        QCOMPARE(QCoro::waitFor(app::loadStoredAccount()), std::nullopt);

        app::UserStore::instance().currentAccount() = app::AccountRecord(accountJson);
        QCoro::waitFor(app::saveUserInfoFile());
        QCOMPARE(app::decryptStoredText(QString::fromLatin1(readFile(dataFile("userInfo.json")))),
                 QString::fromStdString(accountJson.dump()));
        const auto loaded = QCoro::waitFor(app::loadStoredAccount());
        QVERIFY(loaded);
        QCOMPARE(loaded->json(), accountJson);
        QCOMPARE(loaded->token(), QStringLiteral("tok-1"));
    }

    void loadsNoAccountFromAMissingOrEmptyFile() {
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
        QCOMPARE(readFile(dataFile("userInfo.json")),
                 app::encryptToBase64(QString::fromStdString(accountJson.dump())).toLatin1());
        QCOMPARE(frametest::unixMode(dataFile("userInfo.json")), 0600);
    }

    void refusesAFileWithoutAnAccount_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("plain text that is not JSON") << QByteArray("not an account");
        QTest::newRow("encrypted list") << app::encryptText(QStringLiteral("[]")).toLatin1();
        QTest::newRow("encrypted non-JSON")
            << app::encryptText(QStringLiteral("{\"uuid\"")).toLatin1();
        QTest::newRow("undecryptable") << QByteArray("AAAAAAAAAAAAAAAAAAAAAA==");
        // The account's readers recurse once per level of a field.
        const QByteArray deep = QByteArray(10000, '[') + QByteArray(10000, ']');
        QTest::newRow("encrypted account whose e-mail nests 10,000 levels")
            << app::encryptText(QString::fromLatin1("{\"uuid\":\"u-1\",\"email\":" + deep + "}"))
                   .toLatin1();
        QTest::newRow("plain account nested 65 levels")
            << QByteArray("{\"email\":" + QByteArray(64, '[') + QByteArray(64, ']') + "}");
    }
    void refusesAFileWithoutAnAccount() {
        QFETCH(QByteArray, content);
        QCoro::waitFor(app::getDataDirectory());
        writeFile(dataFile("userInfo.json"), content);
        QVERIFY_THROWS_EXCEPTION(app::StoredDocumentError,
                                 frametest::awaitTask(app::loadStoredAccount()));
        // What the file held is left for the caller to deal with.
        QCOMPARE(readFile(dataFile("userInfo.json")), content);
    }
};

QTEST_GUILESS_MAIN(TestAppFiles)
#include "tst_appfiles.moc"
