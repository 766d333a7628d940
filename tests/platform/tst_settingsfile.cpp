/*
 * Writes a defaults file and an override file, names the override in PLIMOX_SETTINGS and loads the
 * two together. A good override replaces single keys, and the result remembers which file each
 * value came from. A bad one must raise an error whose text is compared in full, including the
 * path of the file at fault. The variable belongs to the whole process, so it is cleared after
 * each test.
 */
#include "platform/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

namespace {

// The types matter as much as the values, because an override is checked against them: 5 cannot
// replace a text, and 79.5 cannot replace a whole number.
const nlohmann::ordered_json defaults = {{"apiBaseUrl", "https://localhost:47443"},
                                         {"aesKey", "0123456789abcdef"},
                                         {"aesIv", "fedcba9876543210"},
                                         {"eventReportPort", 7949},
                                         {"ratio", 0.5},
                                         {"verbose", false}};

QByteArray text(const nlohmann::ordered_json &json) {
    return QByteArray::fromStdString(json.dump());
}

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Stops the whole run when the file cannot be opened, since a test macro cannot leave a
    // function that returns a value. The file is closed on return, so the content is on disk
    // before the caller loads it.
    QString write(const char *name, const QByteArray &text) {
        const QString path = m_dir.filePath(QLatin1String(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write(text);
        return path;
    }

private Q_SLOTS:
    // Runs after every data row too. Otherwise the row that tests the defaults alone would still
    // load the override of the row before it.
    void cleanup() { qunsetenv("PLIMOX_SETTINGS"); }

    void overridesKeyByKeyAndTellsWhereEachValueComesFrom() {
        const QString defaultsPath = write("settings.json", text(defaults));
        // Covers three cases: a text replaced by a text, the fraction 0.5 replaced by the whole
        // number 2, which is allowed, and a key the defaults do not know.
        const QString overridePath =
            write("override.json",
                  text({{"apiBaseUrl", "https://127.0.0.1:1"}, {"ratio", 2}, {"extra", {1}}}));
        qputenv("PLIMOX_SETTINGS", QFile::encodeName(overridePath));
        const SettingsFile settings = SettingsFile::load(defaultsPath);
        QCOMPARE(settings.string("apiBaseUrl"), QStringLiteral("https://127.0.0.1:1"));
        QCOMPARE(settings.values()["ratio"].get<int>(), 2);
        QCOMPARE(settings.origin("apiBaseUrl"), overridePath);
        // Not named in the override, so the value and its origin stay with the defaults.
        QCOMPARE(settings.origin("aesKey"), defaultsPath);
        // A key found in neither file has an empty origin and raises no error.
        QCOMPARE(settings.origin("absent"), QString());
    }

    void refusesASettingThatCannotServe_data() {
        QTest::addColumn<QByteArray>("override");
        // True puts the fault into the defaults file and leaves the override out; the error must
        // then name the defaults file.
        QTest::addColumn<bool>("inDefaults");
        QTest::addColumn<QString>("error");
        QTest::newRow("URL that is not a text")
            << QByteArray(R"({"apiBaseUrl":5})") << false
            << QStringLiteral("setting \"apiBaseUrl\" in %1 must be a text, not a whole number");
        QTest::newRow("port that is a text")
            << QByteArray(R"({"eventReportPort":"7949"})") << false
            << QStringLiteral("setting \"eventReportPort\" in %1 must be a whole number, not a "
                              "text");
        // The message calls 79.5 "a number", as distinct from "a whole number".
        QTest::newRow("port with a fraction")
            << QByteArray(R"({"eventReportPort":79.5})") << false
            << QStringLiteral("setting \"eventReportPort\" in %1 must be a whole number, not a "
                              "number");
        QTest::newRow("switch that is null")
            << QByteArray(R"({"verbose":null})") << false
            << QStringLiteral("setting \"verbose\" in %1 must be true or false, not null");
        QTest::newRow("short key")
            << QByteArray(R"({"aesKey":"0123456789abcde"})") << false
            << QStringLiteral("setting \"aesKey\" in %1 must be a text of exactly 16 bytes, but "
                              "it has 15");
        // The length is counted in UTF-8 bytes: 15 plain characters and an é of two bytes make 17.
        QTest::newRow("16 characters but 17 bytes")
            << QByteArray(R"({"aesIv":"0123456789abcdeé"})") << false
            << QStringLiteral("setting \"aesIv\" in %1 must be a text of exactly 16 bytes, but "
                              "it has 17");
        // Sixteen digits, but the type is checked before the length, so the message speaks of the
        // type.
        QTest::newRow("key that is a number")
            << QByteArray(R"({"aesKey":1234567890123456})") << false
            << QStringLiteral("setting \"aesKey\" in %1 must be a text, not a whole number");
        // A missing text is reported like an empty one, with 0 bytes.
        QTest::newRow("iv missing from the defaults")
            << QByteArray() << true
            << QStringLiteral("setting \"aesIv\" in %1 must be a text of exactly 16 bytes, but "
                              "it has 0");
    }
    void refusesASettingThatCannotServe() {
        QFETCH(QByteArray, override);
        QFETCH(bool, inDefaults);
        QFETCH(QString, error);
        QString defaultsPath;
        if (inDefaults) {
            // A copy, because the defaults are constant and the other rows need them whole.
            nlohmann::ordered_json withoutIv = defaults;
            withoutIv.erase("aesIv");
            defaultsPath = write("settings.json", text(withoutIv));
        } else {
            defaultsPath = write("settings.json", text(defaults));
            qputenv("PLIMOX_SETTINGS", QFile::encodeName(write("override.json", override)));
        }
        // Only one file can be at fault in each row, and the message shows its path with the
        // platform's separators.
        const QString named = QDir::toNativeSeparators(
            inDefaults ? defaultsPath : m_dir.filePath(QStringLiteral("override.json")));
        try {
            (void)SettingsFile::load(defaultsPath);
            // Reached only if load() raised nothing; without it a setting wrongly accepted would
            // pass the test.
            QFAIL("the settings loaded");
        } catch (const SettingsError &raised) {
            QCOMPARE(QString::fromUtf8(raised.what()), error.arg(named));
        }
    }

    void refusesAnOverrideNestedDeeperThanAStoredDocument() {
        const QString defaultsPath = write("settings.json", text(defaults));
        // Under a key the defaults do not hold, so that no type check stops it before the copy,
        // which recurses once per level.
        const QString overridePath =
            write("override.json",
                  "{\"extra\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
        qputenv("PLIMOX_SETTINGS", QFile::encodeName(overridePath));
        try {
            (void)SettingsFile::load(defaultsPath);
            QFAIL("the settings loaded");
        } catch (const SettingsError &raised) {
            // The file as a whole is refused here, so the message names no setting, unlike those
            // in the rows above.
            QCOMPARE(QString::fromUtf8(raised.what()),
                     QStringLiteral("settings file %1 is not a JSON object: the text nests deeper "
                                    "than a stored document may")
                         .arg(overridePath));
        }
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
