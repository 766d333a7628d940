/*
 * Drives a preference store through real files in a sandbox that is made anew for each test. A
 * typical test writes a file, loads the store, reads or saves through it, then decrypts the file
 * and compares its JSON text, so key order counts as well as content. The earlier tests own a
 * private store object; later ones load the published store and go through the app's free
 * functions, which take no store argument. Log lines are counted too, which is why the log file is
 * deleted before every test.
 */
#include "tests/fakes/filecontents.h"
#include "tests/fakes/fulldisk.h"

#include "app/frame/aeshelpers.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/appsettings.h"
#include "app/frame/preferencestore.h"
#include "frametestenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <qcoro/qcorotask.h>

using fakes::readFile;
using fakes::writeFile;

namespace {

// `levels` nested lists around nothing, as a stored file could hold them.
QByteArray nestedLists(int levels) {
    // For 3 levels this gives "[[[]]]". Put inside a map the text is one level deeper, so 64 lists
    // as a map's value make 65 levels.
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

// What the file holds, decrypted and decoded.
nlohmann::ordered_json storedMap(const QString &path) {
    // Undoes a save step by step: Latin-1 text, decryption, JSON decoding. The ordered type keeps
    // the keys as they stand in the file, so comparing dump() results also checks their order.
    return app::decodeJson(app::decryptStoredText(QString::fromLatin1(readFile(path))));
}

} // namespace

// Qt Test runs the slots in the order they are declared, with init() and cleanup() around every
// test and every data row, so rows of one test do not see each other's files.
class TestPreferenceStore : public QObject {
    Q_OBJECT

private:
    // Null outside the span between init() and cleanup(), so filePath() may be called only from
    // within a test.
    std::unique_ptr<frametest::XdgSandbox> m_sandbox;
    // Lives as long as the test object, unlike the sandbox, because the log sink is attached once
    // and writes here during the whole run.
    QTemporaryDir m_logDir;

    QString filePath() const {
        return m_sandbox->dataDirectory() + QStringLiteral("/config_sp.json");
    }

    // Blocks until the load coroutine has finished, so a test can look at the values or at the
    // file right after the call.
    std::unique_ptr<app::PreferenceStore> loadedStore() {
        auto store = std::make_unique<app::PreferenceStore>();
        QCoro::waitFor(store->load());
        return store;
    }

    // In the second run of a small-disk test: a store on the small disk whose file holds "theme"
    // = "dark".
    static std::unique_ptr<app::PreferenceStore> storeOnTheSmallDisk(const QString &root) {
        // Set before the store is made, so that its file lies under root. The tests using this
        // helper therefore ask store->filePath() for the path and not filePath() of this class,
        // which points into the sandbox.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root));
        auto store = std::make_unique<app::PreferenceStore>();
        // QVERIFY returns without a value and cannot stand in a function with a result, so a
        // failed first save is told by a null pointer that the caller has to check.
        if (!QCoro::waitFor(store->setPreferenceValue(QStringLiteral("theme"), "dark")))
            return {};
        return store;
    }

private Q_SLOTS:
    void initTestCase() {
        frametest::setUpAppContext();
        QVERIFY(m_logDir.isValid());
        // Attached once for the whole run. A failure of the sink itself is turned into a test
        // warning, since it could not be reported through the log.
        app::AppLogger::instance().attachSink(std::make_unique<app::LogFileSink>(
            m_logDir.filePath(QStringLiteral("operation.log")), app::LogFileSink::defaultSizeLimit,
            [](const QString &failure) { qWarning("%s", qPrintable(failure)); }));
    }
    void init() {
        // make_unique builds the new sandbox before the assignment would destroy an old one. Two
        // never overlap here because cleanup() has already reset the pointer.
        m_sandbox = std::make_unique<frametest::XdgSandbox>();
        // Several tests expect an exact number of log lines, such as 1 or 2. Lines left by an
        // earlier test or data row would break those counts.
        QFile::remove(m_logDir.filePath(QStringLiteral("operation.log")));
    }
    void cleanup() { m_sandbox.reset(); }

    void upgradesALegacyPlainFile() {
        writeFile(filePath(), R"({"theme":"dark","enable_quic":true})");
        auto store = loadedStore();
        QCOMPARE(store->readStringPreference(QStringLiteral("theme")), QStringLiteral("dark"));
        QVERIFY(store->readBoolPreference(app::preferencekey::enable_quic));

        // Nothing was saved since the load, so a changed file shows that load() itself rewrote the
        // plain text in encrypted form.
        const QByteArray rewritten = readFile(filePath());
        // Plain JSON could not pass this check, because braces and quotes are not Base64
        // characters.
        QVERIFY(app::isStrictBase64(rewritten));
        QCOMPARE(storedMap(filePath()).dump(),
                 std::string(R"({"theme":"dark","enable_quic":true})"));
        // The file was created by the test's plain write, so the owner-only mode has to come from
        // the rewrite.
        QCOMPARE(frametest::unixMode(filePath()), 0600);
    }

    void startsEmptyAndCreatesTheFileOnTheFirstWrite() {
        auto store = loadedStore();
        QVERIFY(store->values().empty());
        // Loading with no file present must not create one; the file and its directory are checked
        // only after the first save.
        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(QCoro::waitFor(store->setPreferenceValue(QStringLiteral("lastVersion"), "2.6.0")));
        QCOMPARE(storedMap(filePath()).dump(), std::string(R"({"lastVersion":"2.6.0"})"));
        QCOMPARE(frametest::unixMode(m_sandbox->dataDirectory()), 0700);
        QCOMPARE(frametest::unixMode(filePath()), 0600);
    }

    // Zero bytes count as nothing stored, not as damage, so no copy is set aside although an empty
    // text is not valid JSON.
    void startsEmptyFromAnEmptyFile() {
        writeFile(filePath(), QByteArray());
        auto store = loadedStore();
        QVERIFY(store->values().empty());
        QVERIFY(!QFile::exists(filePath() + QStringLiteral(".damaged")));
    }

    // Each row holds content the store must refuse as a whole: it does not decrypt, does not
    // parse, is not a map at the top level, or is nested too deep.
    void keepsADamagedFileAside_data() {
        QTest::addColumn<QByteArray>("content");
        // Only the key differs from what the app uses: 16 bytes of 'k' with the app's own IV. The
        // result is Base64 like a genuine file, so its outer form does not give it away.
        QTest::newRow("encrypted with another key")
            << QString::fromLatin1(app::encryptBytes(R"({"theme":"dark"})", QByteArray(16, 'k'),
                                                     app::AppSettings::instance().aesIv().toUtf8())
                                       .toBase64())
                   .toLatin1();
        // Decrypts without trouble but ends right after the key's colon, so the refusal has to
        // come from the JSON step.
        QTest::newRow("encrypted text that is not JSON")
            << app::encryptText(QStringLiteral("{\"theme\":")).toLatin1();
        QTest::newRow("plain text that is not JSON") << QByteArray("theme = dark");
        // This row and the next are valid JSON, yet neither a list nor null can hold keyed
        // preferences.
        QTest::newRow("encrypted list") << app::encryptText(QStringLiteral("[1,2]")).toLatin1();
        QTest::newRow("encrypted null") << app::encryptText(QStringLiteral("null")).toLatin1();
        QTest::newRow("plain list") << QByteArray("[\"theme\",\"dark\"]");
        // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the braces after them do not
        // help.
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe{}");
        // Saving such a map again would recurse once per level in the serializer.
        QTest::newRow("encrypted map nested 200,000 levels")
            << app::encryptText(QString::fromLatin1("{\"theme\":" + nestedLists(200000) + "}"))
                   .toLatin1();
        // 64 lists plus the map around them make 65 levels, one more than the 64 that a stored
        // document may have.
        QTest::newRow("plain map nested 65 levels")
            << QByteArray("{\"theme\":" + nestedLists(64) + "}");
    }
    void keepsADamagedFileAside() {
        QFETCH(QByteArray, content);
        writeFile(filePath(), content);
        // The copy of an earlier damage stays: it most likely holds what the user had.
        writeFile(filePath() + QStringLiteral(".damaged"), "an older damaged file");
        auto store = loadedStore();
        QVERIFY(store->values().empty());
        // The plain ".damaged" name is taken, so the copy goes to the next free number, byte for
        // byte as it was found.
        QCOMPARE(readFile(filePath() + QStringLiteral(".damaged.2")), content);
        // The refused content is moved and not merely copied, which leaves the path free for the
        // save below.
        QVERIFY(!QFile::exists(filePath()));

        QVERIFY(QCoro::waitFor(store->setPreferenceValue(QStringLiteral("theme"), "light")));
        QCOMPARE(storedMap(filePath()).dump(), std::string(R"({"theme":"light"})"));
        // Checked again after a save, since writing the new file must not touch either of the two
        // copies.
        QCOMPARE(readFile(filePath() + QStringLiteral(".damaged")), "an older damaged file");
        QCOMPARE(readFile(filePath() + QStringLiteral(".damaged.2")), content);
    }

    // Covers saves whose tasks are thrown away. Destroying a QCoro task does not cancel its
    // coroutine, so the writes go on and must not let an older map land last.
    void unawaitedSavesLeaveTheNewestMap() {
        auto store = loadedStore();
        // Started one after another and never awaited, as the features do.
        (void)store->setPreferenceValue(QStringLiteral("theme"), "dark");
        (void)store->setPreferenceValue(QStringLiteral("http_port"), 6790);
        (void)store->removePreferenceKey(QStringLiteral("theme"));
        (void)store->setPreferenceValue(QStringLiteral("isUseProxy"), true);
        // Gives writes that are still pending one pass of the event loop to finish.
        QCoreApplication::processEvents();

        // "theme" was set and then removed, so only the port and the proxy flag remain, in the
        // order they were set.
        QCOMPARE(storedMap(filePath()).dump(),
                 std::string(R"({"http_port":6790,"isUseProxy":true})"));
        // QDir::Hidden is needed to see names that begin with a dot; without it a temporary file
        // of that kind would go unnoticed.
        const QStringList leftovers =
            QDir(m_sandbox->dataDirectory()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(leftovers, QStringList({"config_sp.json"}));
        auto reloaded = loadedStore();
        QCOMPARE(reloaded->values(), store->values());
    }

    void aFailedSaveKeepsTheValueForTheNextOne() {
        // A directory in the place of the file makes the save fail, since a file cannot replace
        // it. mkpath also creates the data directory above it.
        QVERIFY(QDir().mkpath(filePath()));
        auto store = std::make_unique<app::PreferenceStore>();
        QVERIFY(!QCoro::waitFor(store->setPreferenceValue(QStringLiteral("language"), "zh_CN")));
        // The failed save returned false, yet the value stays in memory and is served to readers.
        QCOMPARE(store->readStringPreference(QStringLiteral("language")), QStringLiteral("zh_CN"));
        QVERIFY(QDir(filePath()).removeRecursively());
        // A save writes the whole map, so the earlier "language" reaches the disk along with
        // "theme" and stands first because it was set first.
        QVERIFY(QCoro::waitFor(store->setPreferenceValue(QStringLiteral("theme"), "dark")));
        QCOMPARE(storedMap(filePath()).dump(),
                 std::string(R"({"language":"zh_CN","theme":"dark"})"));
    }

    void aSaveOnAFullDiskKeepsTheFileAndIsLogged() {
        // Comes before everything else because the rest fills a disk and changes XDG_DATA_HOME,
        // which belongs in the run that has the small disk.
        FAKES_RUN_ON_A_SMALL_DISK();
        const QString root = fakes::smallDiskRoot();
        auto store = storeOnTheSmallDisk(root);
        QVERIFY(store);
        const QString path = store->filePath();
        // Taken while there was still room, to prove later that the failed save did not truncate
        // or partly overwrite the file.
        const QByteArray before = readFile(path);
        fakes::fillDisk(root);

        QVERIFY(!QCoro::waitFor(store->setPreferenceValue(QStringLiteral("language"), "zh_CN")));
        QCOMPARE(readFile(path), before);
        // Beside the filler only the store's file may remain, so an attempt that ran out of room
        // has to remove whatever it had begun to write.
        QCOMPARE(fakes::namesBesideFiller(QFileInfo(path).path()), QStringList{"config_sp.json"});
        const QStringList lines = app::readLogLines(app::AppLogger::instance());
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("Error saving preferences to disk: ")),
                 qPrintable(lines.first()));

        // With room again, the next save also writes "language", whose own save had failed.
        // setPreferenceValue keeps such a change, while saveOrTakeBack in the next test does not.
        QVERIFY(QFile::remove(root + QStringLiteral("/filler")));
        QVERIFY(QCoro::waitFor(store->setPreferenceValue(QStringLiteral("lastVersion"), "2.6.0")));
        QCOMPARE(storedMap(path).dump(),
                 std::string(R"({"theme":"dark","language":"zh_CN","lastVersion":"2.6.0"})"));
    }

    // A change the user is told failed is not written by a later save either.
    void aChangeThatCannotBeWrittenIsTakenBack() {
        FAKES_RUN_ON_A_SMALL_DISK();
        const QString root = fakes::smallDiskRoot();
        auto store = storeOnTheSmallDisk(root);
        QVERIFY(store);
        const QString path = store->filePath();
        fakes::fillDisk(root);

        // The three calls cover replacing a value, adding a key and, with nullopt, removing one.
        // After each failure the map must be back at {"theme":"dark"}.
        QVERIFY(!QCoro::waitFor(store->saveOrTakeBack(QStringLiteral("theme"), "light")));
        QVERIFY(!QCoro::waitFor(store->saveOrTakeBack(QStringLiteral("language"), "zh_CN")));
        QVERIFY(!QCoro::waitFor(store->saveOrTakeBack(QStringLiteral("theme"), std::nullopt)));
        QCOMPARE(store->values().dump(), std::string(R"({"theme":"dark"})"));

        QVERIFY(QFile::remove(root + QStringLiteral("/filler")));
        // Writes just the new key beside "theme"; had a refused change stayed in memory, it would
        // show up in the file here.
        QVERIFY(QCoro::waitFor(store->saveOrTakeBack(QStringLiteral("lastVersion"), "2.6.0")));
        QCOMPARE(storedMap(path).dump(), std::string(R"({"theme":"dark","lastVersion":"2.6.0"})"));
    }

    void readsWithDefaults() {
        writeFile(filePath(), R"({"enable_session":false,"socks_port":7000,"dns_type":"custom"})");
        auto store = loadedStore();
        // Stored values win over defaults.
        QVERIFY(!store->readBoolPreference(app::preferencekey::enable_session));
        // The stored 7000 is returned, not the 7890 passed as the default.
        QCOMPARE(store->readIntPreference(QStringLiteral("socks_port"), 7890), 7000);
        QCOMPARE(store->readStringPreference(QStringLiteral("dns_type")), QStringLiteral("custom"));
        // Absent keys take the reader's default, false without one.
        QVERIFY(store->readBoolPreference(QStringLiteral("firstOpenApp"), true));
        // No default is passed, yet the answer is true: the key constant brings its own, whereas
        // the plain string key in the next check falls back to false.
        QVERIFY(store->readBoolPreference(app::preferencekey::firstOpenApp));
        QVERIFY(!store->readBoolPreference(QStringLiteral("isKillSwitchChecked")));
        QCOMPARE(store->readIntPreference(QStringLiteral("http_port"), -1), -1);
        // Text has no default here; nullopt tells an absent key apart from a stored empty string.
        QCOMPARE(store->readStringPreference(QStringLiteral("theme")), std::nullopt);
    }

    // "stored" is raw JSON put into the file, "reader" selects the read function, and "answer" is
    // the expected result turned into text.
    void fallsBackToTheDefaultForAValueOfAnotherType_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("answer");
        QTest::newRow("number read as text") << QByteArray("5") << "text"
                                             << "none";
        QTest::newRow("list read as text") << QByteArray("[\"dark\"]") << "text"
                                           << "none";
        // The bool reader is called with true as its default, so "true" here is the fallback and
        // not a reading of "yes".
        QTest::newRow("text read as bool") << QByteArray("\"yes\"") << "bool"
                                           << "true";
        QTest::newRow("text read as int") << QByteArray("\"x\"") << "int"
                                          << "6789";
        QTest::newRow("bool read as int") << QByteArray("true") << "int"
                                          << "6789";
        // Converting 80.5 to an int would give 80; the reader must refuse it and not round.
        QTest::newRow("fraction read as int") << QByteArray("80.5") << "int"
                                              << "6789";
        // This is 2 to the power of 32, whose low 32 bits are zero. A read that merely cut it down
        // would answer 0 and not the default 6789.
        QTest::newRow("int beyond an int") << QByteArray("4294967296") << "int"
                                           << "6789";
        // Lists are kept as JSON text inside a string. This text decodes well, but to a record, so
        // the list reader still answers with an empty list.
        QTest::newRow("record text read as list") << QByteArray("\"{\\\"a\\\":1}\"") << "list"
                                                  << "[]";
        QTest::newRow("text that is no JSON read as list") << QByteArray("\"[1,\"") << "list"
                                                           << "[]";
        QTest::newRow("bool read as list") << QByteArray("false") << "list"
                                           << "[]";
    }
    void fallsBackToTheDefaultForAValueOfAnotherType() {
        QFETCH(QByteArray, stored);
        QFETCH(QString, reader);
        QFETCH(QString, answer);
        // For the first row the file becomes {"k":5,"other":"kept"}. The second key shows that one
        // unusable value does not condemn the whole file.
        writeFile(filePath(), R"({"k":)" + stored + R"(,"other":"kept"})");
        // The published store is loaded anew for each row, because readListPreference works on it
        // and takes no store of its own.
        QCoro::waitFor(app::loadPreferenceStore());
        app::PreferenceStore &store = app::preferenceStore();
        // Turns the result of every reader into text so that one column of expected answers serves
        // all rows; "none" stands for nullopt.
        const auto read = [&]() -> QString {
            if (reader == QLatin1String("text"))
                return store.readStringPreference(QStringLiteral("k")).value_or(u"none"_qs);
            if (reader == QLatin1String("bool"))
                return store.readBoolPreference(QStringLiteral("k"), true) ? u"true"_qs
                                                                           : u"false"_qs;
            if (reader == QLatin1String("int"))
                return QString::number(store.readIntPreference(QStringLiteral("k"), 6789));
            return QString::fromStdString(app::readListPreference(QStringLiteral("k")).dump());
        };
        QCOMPARE(read(), answer);
        // The second read must give the same answer without logging again, which the line count
        // below depends on.
        QCOMPARE(read(), answer);
        // One line tells of it, naming the key but not the value.
        const QStringList lines = app::readLogLines(app::AppLogger::instance());
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("preference \"k\" cannot be used")),
                 qPrintable(lines.first()));
        // The next save leaves the default in its place.
        QVERIFY(QCoro::waitFor(store.setPreferenceValue(QStringLiteral("other"), "saved")));
        // "k" is gone from the file, not replaced by a written default, and later reads take their
        // default because the key is absent.
        QCOMPARE(storedMap(filePath()).dump(), std::string(R"({"other":"saved"})"));
    }

    void forgetsAStoredListOrRecordItsReaderRefuses() {
        // Both values parse as JSON text; what is wrong sits one level further in, where a number
        // stands in place of a string, so only the reader's own conversion can notice it.
        const nlohmann::ordered_json stored = {{"servers", "[\"1.1.1.1\",5]"},
                                               {"choice", "{\"code\":5}"}};
        writeFile(filePath(), QByteArray::fromStdString(stored.dump()));
        QCoro::waitFor(app::loadPreferenceStore());
        const auto servers = app::readListPreference(
            QStringLiteral("servers"),
            [](const nlohmann::ordered_json &server) { return server.get<std::string>(); });
        QVERIFY(servers.isEmpty());
        const auto code = app::readDecodedPreference(
            QStringLiteral("choice"),
            [](const nlohmann::ordered_json &json) -> std::optional<std::string> {
                // The key exists, so at() succeeds, and it is get() that throws on the number. The
                // exception must end inside readDecodedPreference and come out as nullopt.
                return json.at("code").get<std::string>();
            });
        QCOMPARE(code, std::nullopt);
        // Both refused keys are dropped from memory, and the check below finds one log line for
        // each.
        QVERIFY(app::preferenceStore().values().empty());
        QCOMPARE(app::readLogLines(app::AppLogger::instance()).size(), 2);
    }

    void forgetsAStoredTextNestedTooDeep() {
        // The file is well within bounds; the JSON text one of its values holds is not, and the
        // record readers would recurse once per level of it.
        const nlohmann::ordered_json stored = {
            {"ipInfo", nestedLists(10000).toStdString()},
            {"custom_dns_list", "[" + nestedLists(64).toStdString() + "]"},
            {"recent_location_key", nestedLists(64).toStdString()}};
        writeFile(filePath(), app::encryptText(QString::fromStdString(stored.dump())).toLatin1());
        QCoro::waitFor(app::loadPreferenceStore());
        // The plain JSON reader lets the error out to its caller, unlike the decoding and list
        // readers below, which answer nullopt and an empty list.
        QVERIFY_THROWS_EXCEPTION(app::StoredDocumentError,
                                 (void)app::readJsonPreference(QStringLiteral("ipInfo")));
        // The decoder would return 1 for any input, so nullopt proves that the depth was refused
        // before its answer could count.
        const auto info = app::readDecodedPreference(
            QStringLiteral("ipInfo"),
            [](const nlohmann::ordered_json &) -> std::optional<int> { return 1; });
        QCOMPARE(info, std::nullopt);
        QCOMPARE(app::readListPreference(QStringLiteral("custom_dns_list")),
                 nlohmann::ordered_json::array());
        // 64 levels are still a document.
        QCOMPARE(app::readListPreference(QStringLiteral("recent_location_key")).size(), size_t(1));
        QVERIFY(!app::preferenceStore().contains(QStringLiteral("ipInfo")));
        QVERIFY(!app::preferenceStore().contains(QStringLiteral("custom_dns_list")));
    }

    void refusesToSaveAValueNestedTooDeep() {
        QCoro::waitFor(app::loadPreferenceStore());
        // Puts a valid file on disk first, so that the comparison after the refused saves has real
        // content to check.
        QVERIFY(QCoro::waitFor(app::savePreference(QStringLiteral("theme"), "dark")));
        const QByteArray before = readFile(filePath());
        // Built afresh for each call and moved in: copying the value would recurse as deep as the
        // serializer does.
        const auto deep = [] {
            return nlohmann::ordered_json::parse(nestedLists(200000).toStdString());
        };
        QVERIFY(!QCoro::waitFor(app::saveJsonPreference(QStringLiteral("ipInfo"), deep())));
        // The result is not awaited or looked at here, so the refusal shows only in the missing
        // key and the unchanged file.
        app::storeJsonPreference(QStringLiteral("selected_location_key"),
                                 std::optional<nlohmann::ordered_json>(deep()));
        QVERIFY(!app::preferenceStore().contains(QStringLiteral("ipInfo")));
        QVERIFY(!app::preferenceStore().contains(QStringLiteral("selected_location_key")));
        // The refused values must stop before the map is touched; otherwise the next save of any
        // key would meet them in the serializer.
        QCOMPARE(readFile(filePath()), before);
        // The deepest value a stored document may hold is still saved.
        QVERIFY(QCoro::waitFor(
            app::saveJsonPreference(QStringLiteral("ipInfo"),
                                    nlohmann::ordered_json::parse(nestedLists(64).toStdString()))));
    }

    void removesWithoutAValue() {
        writeFile(filePath(), R"({"lastVersion":"2.5.0","theme":"dark"})");
        auto store = loadedStore();
        // nullopt means removal here, not a stored null.
        QVERIFY(QCoro::waitFor(
            store->savePreferenceOrRemove(QStringLiteral("lastVersion"), std::nullopt)));
        QCOMPARE(storedMap(filePath()).dump(), std::string(R"({"theme":"dark"})"));
        // A key that was removed and set again goes to the end: "lastVersion" came first in the
        // original file and now follows "theme".
        QVERIFY(
            QCoro::waitFor(store->savePreferenceOrRemove(QStringLiteral("lastVersion"), "2.6.0")));
        QCOMPARE(storedMap(filePath()).dump(),
                 std::string(R"({"theme":"dark","lastVersion":"2.6.0"})"));
    }

    void storesJsonTextOnThePublishedStore() {
        QCoro::waitFor(app::loadPreferenceStore());
        QCOMPARE(app::preferenceStore().filePath(), filePath());
        QCOMPARE(app::readStringSetting(QStringLiteral("theme")), QString());

        const nlohmann::ordered_json location = {{"QNodeCode", "jp-1"}, {"outBound", nullptr}};
        // Neither this call nor the next is awaited. The awaited save after them writes the whole
        // map, so all three keys can be checked in the file.
        app::storeJsonPreference(QStringLiteral("selected_location_key"), location);
        // For JSON preferences nullopt is stored as the text "null" and the key stays, unlike
        // savePreferenceOrRemove, which deletes it.
        app::storeJsonPreference(QStringLiteral("ipInfo"), std::nullopt);
        QVERIFY(QCoro::waitFor(app::saveJsonPreference(
            QStringLiteral("custom_dns_list"), nlohmann::ordered_json::array({"1.1.1.1"}))));
        const nlohmann::ordered_json expected = {{"selected_location_key", location.dump()},
                                                 {"ipInfo", "null"},
                                                 {"custom_dns_list", "[\"1.1.1.1\"]"}};
        QCOMPARE(storedMap(filePath()), expected);
        // Spells the text out by hand, because the expected map above was itself built with
        // dump(). The null member must stay in it.
        QCOMPARE(expected["selected_location_key"], "{\"QNodeCode\":\"jp-1\",\"outBound\":null}");

        const auto code = app::readDecodedPreference(
            QStringLiteral("selected_location_key"),
            [](const nlohmann::ordered_json &json) -> std::optional<QString> {
                return json.is_null() ? std::nullopt
                                      : std::optional(QString::fromStdString(json["QNodeCode"]));
            });
        QCOMPARE(code, QStringLiteral("jp-1"));
        // The key was never stored. The decoder would answer 1, so nullopt shows that an absent
        // key yields no value whatever the decoder does.
        const auto absent = app::readDecodedPreference(
            QStringLiteral("recent_location_key"),
            [](const nlohmann::ordered_json &) -> std::optional<int> { return 1; });
        QCOMPARE(absent, std::nullopt);
        const auto nullInfo = app::readDecodedPreference(
            QStringLiteral("ipInfo"), [](const nlohmann::ordered_json &json) -> std::optional<int> {
                return json.is_null() ? std::nullopt : std::optional(1);
            });
        QCOMPARE(nullInfo, std::nullopt);

        QCOMPARE(app::readListPreference(QStringLiteral("recent_location_key")),
                 nlohmann::ordered_json::array());
        QCOMPARE(app::readListPreference(QStringLiteral("custom_dns_list")),
                 nlohmann::ordered_json::array({"1.1.1.1"}));
        // The stored text is "null", which is no list, and reads as an empty one just like an
        // absent key.
        QCOMPARE(app::readListPreference(QStringLiteral("ipInfo")),
                 nlohmann::ordered_json::array());

        QVERIFY(QCoro::waitFor(app::removeStoredKey(QStringLiteral("ipInfo"))));
        QVERIFY(QCoro::waitFor(app::savePreference(QStringLiteral("remember_key"), true)));
        QVERIFY(app::readBoolPreference(app::preferencekey::remember_key));
    }
};

// Creates a QCoreApplication without any GUI, which is enough for the event loop that the
// coroutine waits need.
QTEST_GUILESS_MAIN(TestPreferenceStore)
#include "tst_preferencestore.moc"
