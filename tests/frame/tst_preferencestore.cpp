#include "app/frame/aeshelpers.h"
#include "app/frame/appfiles.h"
#include "app/frame/appsettings.h"
#include "app/frame/preferencestore.h"
#include "frametestenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// What the file holds, decrypted and decoded.
nlohmann::ordered_json storedMap(const QString &path) {
    return app::decodeJson(app::decryptStoredText(QString::fromLatin1(readAll(path))));
}

} // namespace

class TestPreferenceStore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<frametest::XdgSandbox> m_sandbox;

    QString filePath() const {
        return m_sandbox->dataDirectory() + QStringLiteral("/config_sp.json");
    }

    std::unique_ptr<app::PreferenceStore> loadedStore() {
        auto store = std::make_unique<app::PreferenceStore>();
        QCoro::waitFor(store->load());
        return store;
    }

private Q_SLOTS:
    void initTestCase() { frametest::setUpAppContext(); }
    void init() { m_sandbox = std::make_unique<frametest::XdgSandbox>(); }
    void cleanup() { m_sandbox.reset(); }

    void upgradesALegacyPlainFile() {
        writeFile(filePath(), R"({"theme":"dark","enable_quic":true})");
        auto store = loadedStore();
        QCOMPARE(store->readStringPreference(QStringLiteral("theme")), QStringLiteral("dark"));
        QVERIFY(store->readBoolPreference(app::preferencekey::enable_quic));

        const QByteArray rewritten = readAll(filePath());
        QVERIFY(app::isStrictBase64(rewritten));
        QCOMPARE(storedMap(filePath()).dump(),
                 std::string(R"({"theme":"dark","enable_quic":true})"));
        QCOMPARE(frametest::unixMode(filePath()), 0600);
    }

    void startsEmptyAndCreatesTheFileOnTheFirstWrite() {
        auto store = loadedStore();
        QVERIFY(store->values().empty());
        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(QCoro::waitFor(store->setPreferenceValue(QStringLiteral("lastVersion"), "2.6.0")));
        QCOMPARE(storedMap(filePath()).dump(), std::string(R"({"lastVersion":"2.6.0"})"));
        QCOMPARE(frametest::unixMode(m_sandbox->dataDirectory()), 0700);
        QCOMPARE(frametest::unixMode(filePath()), 0600);
    }

    void keepsOnlyAnObjectAsTheMap_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("encrypted list") << app::encryptText(QStringLiteral("[1,2]")).toLatin1();
        QTest::newRow("encrypted null") << app::encryptText(QStringLiteral("null")).toLatin1();
    }
    void keepsOnlyAnObjectAsTheMap() {
        QFETCH(QByteArray, content);
        writeFile(filePath(), content);
        auto store = loadedStore();
        QVERIFY(store->values().empty());
        QVERIFY(!QFile::exists(filePath() + QStringLiteral(".damaged")));
    }

    void keepsADamagedFileAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("encrypted with another key")
            << QString::fromLatin1(app::encryptBytes(R"({"theme":"dark"})", QByteArray(16, 'k'),
                                                     app::AppSettings::instance().aesIv().toUtf8())
                                       .toBase64())
                   .toLatin1();
        QTest::newRow("encrypted text that is not JSON")
            << app::encryptText(QStringLiteral("{\"theme\":")).toLatin1();
        QTest::newRow("plain text that is not JSON") << QByteArray("theme = dark");
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe{}");
    }
    void keepsADamagedFileAside() {
        QFETCH(QByteArray, content);
        writeFile(filePath(), content);
        writeFile(filePath() + QStringLiteral(".damaged"), "an older damaged file");
        auto store = loadedStore();
        QVERIFY(store->values().empty());
        QCOMPARE(readAll(filePath() + QStringLiteral(".damaged")), content);
        QVERIFY(!QFile::exists(filePath()));

        QVERIFY(QCoro::waitFor(store->setPreferenceValue(QStringLiteral("theme"), "light")));
        QCOMPARE(storedMap(filePath()).dump(), std::string(R"({"theme":"light"})"));
        QCOMPARE(readAll(filePath() + QStringLiteral(".damaged")), content);
    }

    void unawaitedSavesLeaveTheNewestMap() {
        auto store = loadedStore();
        // Started one after another and never awaited, as the features do.
        (void)store->setPreferenceValue(QStringLiteral("theme"), "dark");
        (void)store->setPreferenceValue(QStringLiteral("http_port"), 6790);
        (void)store->removePreferenceKey(QStringLiteral("theme"));
        (void)store->setPreferenceValue(QStringLiteral("isUseProxy"), true);
        QCoreApplication::processEvents();

        QCOMPARE(storedMap(filePath()).dump(),
                 std::string(R"({"http_port":6790,"isUseProxy":true})"));
        const QStringList leftovers =
            QDir(m_sandbox->dataDirectory()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(leftovers, QStringList({"config_sp.json"}));
        auto reloaded = loadedStore();
        QCOMPARE(reloaded->values(), store->values());
    }

    void aFailedSaveKeepsTheValueForTheNextOne() {
        QVERIFY(QDir().mkpath(filePath()));
        auto store = std::make_unique<app::PreferenceStore>();
        QVERIFY(!QCoro::waitFor(store->setPreferenceValue(QStringLiteral("language"), "zh_CN")));
        QCOMPARE(store->readStringPreference(QStringLiteral("language")), QStringLiteral("zh_CN"));
        QVERIFY(QDir(filePath()).removeRecursively());
        QVERIFY(QCoro::waitFor(store->setPreferenceValue(QStringLiteral("theme"), "dark")));
        QCOMPARE(storedMap(filePath()).dump(),
                 std::string(R"({"language":"zh_CN","theme":"dark"})"));
    }

    void readsWithDefaults() {
        writeFile(filePath(), R"({"enable_session":false,"socks_port":7000,"dns_type":"custom"})");
        auto store = loadedStore();
        // Stored values win over defaults.
        QVERIFY(!store->readBoolPreference(app::preferencekey::enable_session));
        QCOMPARE(store->readIntPreference(QStringLiteral("socks_port"), 7890), 7000);
        QCOMPARE(store->readStringPreference(QStringLiteral("dns_type")), QStringLiteral("custom"));
        // Absent keys take the reader's default, false without one.
        QVERIFY(store->readBoolPreference(QStringLiteral("firstOpenApp"), true));
        QVERIFY(store->readBoolPreference(app::preferencekey::firstOpenApp));
        QVERIFY(!store->readBoolPreference(QStringLiteral("isKillSwitchChecked")));
        QCOMPARE(store->readIntPreference(QStringLiteral("http_port"), -1), -1);
        QCOMPARE(store->readStringPreference(QStringLiteral("theme")), std::nullopt);
    }

    void refusesAValueOfAnotherType_data() {
        QTest::addColumn<int>("reader");
        QTest::newRow("text read as bool") << 0;
        QTest::newRow("bool read as int") << 1;
        QTest::newRow("int read as text") << 2;
    }
    void refusesAValueOfAnotherType() {
        QFETCH(int, reader);
        writeFile(filePath(), R"({"a":"text","b":true,"c":5})");
        auto store = loadedStore();
        switch (reader) {
        case 0:
            QVERIFY_THROWS_EXCEPTION(app::PreferenceTypeError,
                                     (void)store->readBoolPreference(QStringLiteral("a")));
            break;
        case 1:
            QVERIFY_THROWS_EXCEPTION(app::PreferenceTypeError,
                                     (void)store->readIntPreference(QStringLiteral("b"), 0));
            break;
        case 2:
            QVERIFY_THROWS_EXCEPTION(app::PreferenceTypeError,
                                     (void)store->readStringPreference(QStringLiteral("c")));
            break;
        }
    }

    void removesWithoutAValue() {
        writeFile(filePath(), R"({"lastVersion":"2.5.0","theme":"dark"})");
        auto store = loadedStore();
        QVERIFY(QCoro::waitFor(
            store->savePreferenceOrRemove(QStringLiteral("lastVersion"), std::nullopt)));
        QCOMPARE(storedMap(filePath()).dump(), std::string(R"({"theme":"dark"})"));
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
        app::storeJsonPreference(QStringLiteral("selected_location_key"), location);
        app::storeJsonPreference(QStringLiteral("ipInfo"), std::nullopt);
        QVERIFY(QCoro::waitFor(app::saveJsonPreference(
            QStringLiteral("custom_dns_list"), nlohmann::ordered_json::array({"1.1.1.1"}))));
        const nlohmann::ordered_json expected = {{"selected_location_key", location.dump()},
                                                 {"ipInfo", "null"},
                                                 {"custom_dns_list", "[\"1.1.1.1\"]"}};
        QCOMPARE(storedMap(filePath()), expected);
        QCOMPARE(expected["selected_location_key"], "{\"QNodeCode\":\"jp-1\",\"outBound\":null}");

        const auto code = app::readDecodedPreference(
            QStringLiteral("selected_location_key"),
            [](const nlohmann::ordered_json &json) -> std::optional<QString> {
                return json.is_null() ? std::nullopt
                                      : std::optional(QString::fromStdString(json["QNodeCode"]));
            });
        QCOMPARE(code, QStringLiteral("jp-1"));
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
        QVERIFY_THROWS_EXCEPTION(
            app::PreferenceTypeError,
            (void)app::readListPreference(QStringLiteral("selected_location_key")));

        QVERIFY(QCoro::waitFor(app::removeStoredKey(QStringLiteral("ipInfo"))));
        QVERIFY(QCoro::waitFor(app::savePreference(QStringLiteral("remember_key"), true)));
        QVERIFY(app::readBoolPreference(app::preferencekey::remember_key));
    }
};

QTEST_GUILESS_MAIN(TestPreferenceStore)
#include "tst_preferencestore.moc"
