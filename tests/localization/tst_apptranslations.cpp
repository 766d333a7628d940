/*
 * Checks the built-in translation tables against the English key list and English texts, and
 * checks the loader and the lookup that serve them. Most tests run once per table file, with rows
 * drawn from translatedTables(), and load the file afresh through loadBuiltInTable(). The lookup
 * tests build their own Translator over the registered tables, so they leave the process-wide
 * translator alone. Only the last test sets a locale on that shared translator, and it needs to
 * find it still without one.
 */
#include "app/localization/apptranslations.h"
#include "app/localization/translator.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <optional>

namespace {

// Reads the reference key list, a JSON array of strings whose order matters to the callers. A file
// that cannot be opened gives an empty list rather than a failure, so a caller has to check for
// that itself; malformed JSON or an entry that is not a string throws.
QStringList englishKeyList() {
    QFile file(QStringLiteral(ENGLISH_KEYS_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringList keys;
    for (const auto &key : nlohmann::json::parse(bytes.cbegin(), bytes.cend()))
        keys.append(QString::fromStdString(key.get<std::string>()));
    return keys;
}

// The four route texts exist only in English and simplified Chinese; the other languages show
// them in English.
const QStringList routeKeys{"routeSettings", "routeSettingsInfo", "matchRouteTitle",
                            "matchRouteDescription"};

// Texts that every language writes as English does: brand names, the example host patterns and
// the plain abbreviation "IP".
const QStringList sameInEveryLanguage{"Facebook",
                                      "Twitter",
                                      "YouTube",
                                      "IP",
                                      "*.example.com,*.example.org",
                                      "*.example.com,192.168.0.0/16"};

// One translated file and what the tests may expect of it. The locale is one whose lookup must end
// in this file, and holdsRouteKeys tells whether the four route keys belong in it.
struct TableCase {
    const char *fileName;
    const char *locale;
    bool holdsRouteKeys;
    // English texts that this language really writes the same way.
    QStringList sameAsEnglish;
};

// English has no entry because these rows are compared with it. The fourteen files here, plus
// English and the two further codes zh_HK and zh_MO that share the zh_TW table, make up the
// seventeen registered codes. A new language needs a row here, or the checks for each file pass it
// by.
const std::vector<TableCase> &translatedTables() {
    static const std::vector<TableCase> tables{
        {"zh_Hans.json", "zh_CN", true, {}},
        {"zh_Hant.json", "zh_TW", false, {}},
        {"ko.json", "ko_KR", false, {}},
        {"ja.json", "ja_JP", false, {}},
        {"ar.json", "ar_SA", false, {}},
        {"fr.json", "fr_FR", false, {"Mode"}},
        {"de.json", "de_DE", false, {"Feedback", "Name", "Jitter"}},
        {"pt.json", "pt_PT", false, {"URL/IP", "Experimental"}},
        {"es.json", "es_ES", false, {"URL/IP", "Experimental", "Error", "General"}},
        {"th.json", "th_TH", false, {"URL/IP"}},
        {"vi.json", "vi_VN", false, {"URL/IP", "Email"}},
        {"id.json", "id_ID", false, {"URL/IP", "Email", "Mode", "Jitter"}},
        {"ru.json", "ru_RU", false, {"URL/IP"}},
        {"ms.json", "ms_MY", false, {"URL/IP"}},
    };
    return tables;
}

// Fails the running test with the loader's message when the table cannot be loaded.
std::optional<app::TranslationTable> loadBuiltInTable(const QString &fileName) {
    // Recording a failure does not leave the calling test, so the empty optional is the signal to
    // stop: callers return at once when they get it and must not dereference it.
    try {
        return app::loadTranslationTable(app::translationTablePath(fileName));
    } catch (const app::TranslationTableError &error) {
        // QFAIL would not compile here, since it expands to a return without a value and this
        // function returns an optional. The recorded position is therefore this helper, and the
        // loader's message has to tell which file was at fault.
        QTest::qFail(error.what(), __FILE__, __LINE__);
        return std::nullopt;
    }
}

// Loaded on first use and then shared by all rows. Unlike loadBuiltInTable(), a load error is not
// caught here but reaches the calling test as an exception.
const app::TranslationTable &englishTable() {
    static const app::TranslationTable english =
        app::loadTranslationTable(app::translationTablePath(QStringLiteral("en.json")));
    return english;
}

// Collects the tags in the order they appear, so comparing two results compares both the elements
// and their sequence. "<p>a <strong>b</strong></p>" gives "<p>", "<strong>", "</strong>", "</p>".
// The pattern takes bare lower-case names only: a tag with attributes, digits or a closing slash
// at its end is not collected.
QStringList markupOf(const QString &text) {
    static const QRegularExpression tag(QStringLiteral("</?[a-z]+>"));
    QStringList tags;
    for (auto match = tag.globalMatch(text); match.hasNext();)
        tags.append(match.next().captured());
    return tags;
}

// Puts quotes around each key so that blanks at its ends show in a failure message. The keys a and
// b give "a", "b"; an empty list gives a lone pair of quotes.
QString listed(const QStringList &keys) {
    return u'"' + keys.join(QStringLiteral("\", \"")) + u'"';
}

} // namespace

// Each private slot is a test that QtTest runs in order of declaration. A slot whose name ends in
// _data fills the rows for the test of the same name, which then runs once per row and reads the
// columns with QFETCH by name and exact type.
class TestAppTranslations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void registersTheSeventeenCodesInOrder() {
        QCOMPARE(app::appTranslations().codes(),
                 (QStringList{"en", "zh_CN", "zh_HK", "zh_MO", "zh_TW", "ko", "ja", "ar", "fr",
                              "de", "pt", "es", "th", "vi", "id", "ru", "ms"}));

        // These compare table addresses, not contents: Hong Kong, Macau and Taiwan must share one
        // table object, and the bare language "zh" must lead to that same object, while zh_CN has
        // its own.
        const auto &translations = app::appTranslations();
        const auto *traditional = translations.table(QStringLiteral("zh_TW"));
        QCOMPARE(translations.table(QStringLiteral("zh_HK")), traditional);
        QCOMPARE(translations.table(QStringLiteral("zh_MO")), traditional);
        QVERIFY(translations.table(QStringLiteral("zh_CN")) != traditional);
        QCOMPARE(translations.languageTable(QStringLiteral("zh")), traditional);
    }

    void englishHoldsEveryKeyInTheListedOrder() {
        const QStringList expected = englishKeyList();
        // The fixed count catches an unreadable key file, which would give 0, and a key list that
        // grew or shrank. Adding or removing a key means changing this number too.
        QCOMPARE(expected.size(), 448);
        const auto *english = app::appTranslations().table(QStringLiteral("en"));
        QVERIFY(english);
        // List equality covers order as well as content. It also makes the dereference below
        // sound, because a failed comparison leaves the test before any lookup of a key the table
        // lacks.
        QCOMPARE(english->keys(), expected);
        for (const QString &key : expected)
            QVERIFY2(!english->find(key)->isEmpty(), qPrintable(key));
    }

    void everyTableHoldsTheEnglishKeys_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("holdsRouteKeys");
        for (const TableCase &table : translatedTables())
            QTest::newRow(table.fileName) << table.fileName << table.holdsRouteKeys;
    }

    // Exactly the English key list, byte for byte, less the route keys where the language lacks
    // them: a key missing, misspelt or extra shows by name.
    void everyTableHoldsTheEnglishKeys() {
        QFETCH(QString, fileName);
        QFETCH(bool, holdsRouteKeys);
        const auto table = loadBuiltInTable(fileName);
        if (!table)
            return;

        QStringList expected = englishKeyList();
        // Without this stop, an unreadable key file would show up as a long list of supposedly
        // extra keys.
        QVERIFY(!expected.isEmpty());
        if (!holdsRouteKeys) {
            for (const QString &key : routeKeys)
                expected.removeOne(key);
        }
        // Sets make both differences easy to name but drop order and repeats. Their iteration
        // order is not fixed either, so the results are sorted to keep the failure message the
        // same from run to run.
        const QSet<QString> wanted(expected.cbegin(), expected.cend());
        const QSet<QString> held(table->keys().cbegin(), table->keys().cend());
        QStringList missing = (wanted - held).values();
        QStringList extra = (held - wanted).values();
        missing.sort();
        extra.sort();
        QVERIFY2(missing.isEmpty() && extra.isEmpty(),
                 qPrintable("missing keys: " + listed(missing) +
                            "; keys not in the English list: " + listed(extra)));
        // With equal sets, a different count can only mean a key listed more than once. Simplified
        // Chinese must reach 448 keys and the others 444, the four route keys less.
        QCOMPARE(table->keys().size(), expected.size());
    }

    // Borrows the rows of the key test. The holdsRouteKeys column comes along and is simply not
    // fetched by this test.
    void everyTextKeepsTheEnglishShape_data() { everyTableHoldsTheEnglishKeys_data(); }

    // What a screen relies on in each text: something to show, as many "%s" as the English text
    // fills, the same line breaks and, in the privacy notice, the same elements in order.
    void everyTextKeepsTheEnglishShape() {
        QFETCH(QString, fileName);
        const auto table = loadBuiltInTable(fileName);
        if (!table)
            return;

        // Faults are gathered over the whole table and reported together, so one run shows all the
        // texts to mend in a file instead of the first one.
        QStringList faults;
        for (const QString &key : table->keys()) {
            const QString &text = *table->find(key);
            const QString *english = englishTable().find(key);
            if (!english)
                continue; // reported by the key test
            // A text of nothing but blanks or line breaks counts as empty, since it would show
            // nothing.
            if (text.trimmed().isEmpty())
                faults.append(key + ": empty");
            // Only the number of placeholders is compared. For "Logged in %s ago" a translation
            // may move the "%s" anywhere in the sentence, but holding none or two of them is a
            // fault.
            if (text.count(u"%s") != english->count(u"%s"))
                faults.append(key + ": placeholders differ from English");
            if (text.count(u'\n') != english->count(u'\n'))
                faults.append(key + ": line breaks differ from English");
            // Applied to all texts, not just the notice: where English has no tags both lists are
            // empty, so a stray tag in a translation is caught as well.
            if (markupOf(text) != markupOf(*english))
                faults.append(key + ": markup " + markupOf(text).join(QString()));
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }

    void theHtmlTextsKeepTheirElements_data() {
        QTest::addColumn<QString>("fileName");
        // English is tested here too, because the expected elements are written out below. The
        // shape test can't notice a change to the English markup itself, as it takes English for
        // its measure.
        QTest::newRow("en.json") << "en.json";
        for (const TableCase &table : translatedTables())
            QTest::newRow(table.fileName) << table.fileName;
    }

    // The notice renders these as HTML: an element lost or reordered breaks the layout.
    void theHtmlTextsKeepTheirElements() {
        QFETCH(QString, fileName);
        const auto table = loadBuiltInTable(fileName);
        if (!table)
            return;
        const QString *title = table->find(QStringLiteral("welcomeTitle"));
        const QString *content = table->find(QStringLiteral("welcomeContent"));
        QVERIFY(title && content);
        QCOMPARE(markupOf(*title), (QStringList{"<span>", "</span>"}));
        // Five paragraphs, the first plain and the other four each with one emphasised part, which
        // makes 2 + 4 × 4 = 18 tags. Changing the notice's structure means changing this list and
        // all the language files together.
        const QStringList expected{
            "<p>", "</p>",                          //
            "<p>", "<strong>", "</strong>", "</p>", //
            "<p>", "<strong>", "</strong>", "</p>", //
            "<p>", "<strong>", "</strong>", "</p>", //
            "<p>", "<strong>", "</strong>", "</p>", //
        };
        QCOMPARE(markupOf(*content), expected);
        QVERIFY(content->endsWith(QStringLiteral("</p>\n")));
    }

    void everyTextIsTranslated_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("sameAsEnglish");
        // The six texts shared by all languages are joined with the language's own exceptions, so
        // the French row allows seven texts and the Indonesian row ten.
        for (const TableCase &table : translatedTables())
            QTest::newRow(table.fileName)
                << table.fileName << sameInEveryLanguage + table.sameAsEnglish;
    }

    // A text equal to its English text is English left behind, unless the language really
    // writes it that way.
    void everyTextIsTranslated() {
        QFETCH(QString, fileName);
        QFETCH(QStringList, sameAsEnglish);
        const auto table = loadBuiltInTable(fileName);
        if (!table)
            return;

        QStringList untranslated;
        for (const QString &key : table->keys()) {
            const QString *english = englishTable().find(key);
            // The exception is looked up by the English text, not by the key, so one entry covers
            // all keys that share that text. Equality is exact: a difference in case or a blank is
            // enough to count as translated.
            if (english && *table->find(key) == *english && !sameAsEnglish.contains(*english))
                untranslated.append(key);
        }
        QVERIFY2(untranslated.isEmpty(), qPrintable("English texts: " + listed(untranslated)));
    }

    // The kind column decides what is put at the path: nothing, a folder or a file. The content is
    // written only for a file, so the first two rows leave it empty. The message is a fragment
    // that the error text must contain.
    void reportsATableThatCannotBeLoaded_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << "missing"
                                 << "is missing";
        QTest::newRow("a folder") << QByteArray() << "folder"
                                  << "cannot be read";
        // Cut off after the colon, so parsing itself fails; the two rows after it are valid JSON
        // and fail on their shape instead.
        QTest::newRow("not JSON") << QByteArray("{\"on\": ") << "file"
                                  << "is not JSON";
        QTest::newRow("not an object") << QByteArray("[\"on\"]") << "file"
                                       << "is not a JSON object";
        QTest::newRow("not a text") << QByteArray("{\"on\": 1}") << "file"
                                    << "is not a text";
    }

    // The loader names the file and the fault rather than handing out an empty table.
    void reportsATableThatCannotBeLoaded() {
        QFETCH(QByteArray, content);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("xx.json"));
        // A folder under the table's own name exists but can't be read as a file, which separates
        // "cannot be read" from "is missing".
        if (kind == u"folder")
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("xx.json")));
        // The file object lives only in this block, so its destructor flushes and closes it before
        // the loader opens the same path.
        if (kind == u"file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        try {
            (void)app::loadTranslationTable(path);
            QFAIL("the table loaded");
        } catch (const app::TranslationTableError &error) {
            const QString what = QString::fromUtf8(error.what());
            // Both parts are required: the full path, so that the user of a broken file can find
            // it, and the fragment for this kind of fault. On failure the actual message is
            // printed.
            QVERIFY2(what.contains(path) && what.contains(message), error.what());
        }
    }

    void loadsAWellFormedTableInItsOrder() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("xx.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The keys are deliberately out of alphabetical order. A loader that sorted them would
        // give " all", "Automatic", "on" and fail; one that trimmed keys would lose the leading
        // blank of " all".
        file.write(R"({"on": "Ein", " all": "Alle", "Automatic": "Automatisch"})");
        // Closing flushes the buffered text; otherwise the loader could read an empty file at this
        // path.
        file.close();
        const app::TranslationTable table = app::loadTranslationTable(file.fileName());
        QCOMPARE(table.keys(), (QStringList{"on", " all", "Automatic"}));
        QCOMPARE(*table.find(QStringLiteral(" all")), QStringLiteral("Alle"));
    }

    // Texts with the blanks, line breaks, curly apostrophes and markup that a data file loses
    // most easily.
    void keepsEnglishTextsByteForByte_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("first key") << "systemLanguage"
                                   << "System language";
        QTest::newRow("trailing blank and line break")
            << "afterUsingVanto"
            << "After using Plimo X\nComprehensive speed up ";
        QTest::newRow("curly apostrophe and blank line")
            << "deleteAccountNotice"
            << QString::fromUtf8("We\u2019re sorry to see you go. Thank you for trying out our "
                                 "service!\n\nPlease note that we will need to review the "
                                 "following information If you wish to delete your Plimo X "
                                 "account:");
        QTest::newRow("markup") << "welcomeTitle"
                                << "<span>We respect your Privacy</span>";
        QTest::newRow("placeholder") << "wifiDetectionNotificationMsg"
                                     << "Your Wi-Fi has been switched to %s, which may cause "
                                        "abnormal acceleration.";
        QTest::newRow("blank inside the key") << "Your network"
                                              << "Your network";
        QTest::newRow("sign inside the key") << "TCP&UDP"
                                             << "Meeting Optimization";
    }

    void keepsEnglishTextsByteForByte() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        // Goes through the registered table rather than a freshly loaded one, so this also covers
        // what the program itself serves. The pointer is null for an unknown key and is checked
        // before use.
        const QString *stored = app::appTranslations().table(QStringLiteral("en"))->find(key);
        QVERIFY(stored);
        QCOMPARE(*stored, text);
    }

    void welcomeContentEndsWithItsLineBreak() {
        const QString content = *app::appTranslations()
                                     .table(QStringLiteral("en"))
                                     ->find(QStringLiteral("welcomeContent"));
        QVERIFY(content.startsWith(QStringLiteral("<p>That's why we're completely transparent")));
        QVERIFY(content.endsWith(QStringLiteral("stays completely private.</p>\n")));
        // Complements the element check with the wording around the tags: the straight apostrophe
        // at the start, the dash set directly after a closing tag and the line break at the very
        // end.
        QCOMPARE(content.count(QStringLiteral("<p>")), 5);
        QVERIFY(content.contains(QString::fromUtf8("</strong>\u2014to enable you")));
    }

    // Rows for the fallback steps: a key missing from the locale's table gives the English text,
    // and a key in no table comes back unchanged. A locale without a table of its own language,
    // such as nb_NO, reads English with its placeholder left unfilled.
    void looksUpTheBuiltInTables_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zh_TW without the key") << "zh_TW"
                                               << "routeSettings"
                                               << "Route Settings";
        QTest::newRow("in no table") << "zh_CN"
                                     << "feedBackReplyContentHint"
                                     << "feedBackReplyContentHint";
        QTest::newRow("in no table either") << "en_US"
                                            << "replyProblem"
                                            << "replyProblem";
        QTest::newRow("exact key") << "en_US"
                                   << "Hide"
                                   << "Hide";
        QTest::newRow("placeholder text") << "nb_NO"
                                          << "loggedTime"
                                          << "Logged in %s ago";
    }

    void looksUpTheBuiltInTables() {
        QFETCH(QString, locale);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        app::Translator translator(app::appTranslations());
        translator.setCurrentLocale(app::AppLocale::fromName(locale));
        QCOMPARE(translator.translateKey(key), expected);
    }

    // The first rows pair each table with its own locale; the rest go through other spellings. A
    // country without a table falls back to its language, so fr_CA reads fr.json, the old code
    // "in" reads id.json, and an unknown language reads en.json.
    void readsTheTableOfTheLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("fileName");
        for (const TableCase &table : translatedTables())
            QTest::newRow(table.locale) << table.locale << "connect" << table.fileName;
        QTest::newRow("zh_HK") << "zh_HK"
                               << "settings"
                               << "zh_Hant.json";
        QTest::newRow("zh_MO") << "zh_MO"
                               << "settings"
                               << "zh_Hant.json";
        QTest::newRow("plain zh") << "zh"
                                  << "settings"
                                  << "zh_Hant.json";
        QTest::newRow("zh_CN route key") << "zh_CN"
                                         << "routeSettings"
                                         << "zh_Hans.json";
        QTest::newRow("zh_TW route key") << "zh_TW"
                                         << "routeSettings"
                                         << "en.json";
        QTest::newRow("deprecated in_ID") << "in_ID"
                                          << "systemLanguage"
                                          << "id.json";
        QTest::newRow("deprecated in") << "in"
                                       << "loggedTime"
                                       << "id.json";
        QTest::newRow("fr_CA") << "fr_CA"
                               << "systemLanguage"
                               << "fr.json";
        QTest::newRow("pt_BR") << "pt_BR"
                               << "systemLanguage"
                               << "pt.json";
        QTest::newRow("en_GB") << "en_GB"
                               << "systemLanguage"
                               << "en.json";
        QTest::newRow("nb_NO") << "nb_NO"
                               << "systemLanguage"
                               << "en.json";
    }

    // The lookup over the real tables: a translated text where the language has one, English
    // where it has none.
    void readsTheTableOfTheLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, key);
        QFETCH(QString, fileName);
        const auto table = loadBuiltInTable(fileName);
        if (!table)
            return;
        const QString *expected = table->find(key);
        QVERIFY(expected);
        // Were the expected text the same as the English one, a lookup that wrongly fell back to
        // English would pass unseen. The rows that expect English are left out, as they would
        // compare a text with itself.
        if (fileName != u"en.json")
            QVERIFY2(*expected != *englishTable().find(key), "the table holds the English text");

        app::Translator translator(app::appTranslations());
        translator.setCurrentLocale(app::AppLocale::fromName(locale));
        QCOMPARE(translator.translateKey(key), *expected);
    }

    void simplifiedChineseAnswersEveryKey() {
        const auto table = loadBuiltInTable(QStringLiteral("zh_Hans.json"));
        if (!table)
            return;
        const auto *registered = app::appTranslations().table(QStringLiteral("zh_CN"));
        QVERIFY(registered);
        app::Translator translator(app::appTranslations());
        translator.setCurrentLocale(app::AppLocale::fromName(u"zh_CN"));
        for (const QString &key : englishKeyList()) {
            // Asked of the table directly, because translateKey() falls back to English and would
            // hide a missing key.
            QVERIFY2(registered->find(key), qPrintable(key));
            QCOMPARE(translator.translateKey(key), *table->find(key));
        }
    }

    void routeTextsShowInEnglishElsewhere_data() {
        QTest::addColumn<QString>("locale");
        for (const TableCase &table : translatedTables()) {
            // Leaves out the one table that has the route keys, which gives thirteen rows.
            if (!table.holdsRouteKeys)
                QTest::newRow(table.locale) << table.locale;
        }
    }

    void routeTextsShowInEnglishElsewhere() {
        QFETCH(QString, locale);
        app::Translator translator(app::appTranslations());
        translator.setCurrentLocale(app::AppLocale::fromName(locale));
        for (const QString &key : routeKeys)
            QCOMPARE(translator.translateKey(key), *englishTable().find(key));
    }

    void processLookupFollowsTheCurrentLocale() {
        // Before a locale is set, the shared translator returns the key itself. This holds because
        // the tests above set locales on translators of their own; a test that set one here
        // earlier would break this line.
        QCOMPARE(app::appTranslator().translateKey(QStringLiteral("version")),
                 QStringLiteral("version"));
        app::appTranslator().setCurrentLocale(
            app::AppLocale(QStringLiteral("en"), QStringLiteral("US")));
        // Takes a key, not a text: the lookup goes through the shared translator set just above,
        // and the value then fills the placeholder of the text found.
        QCOMPARE(app::formatPlaceholders(QStringLiteral("version"), {QStringLiteral("2.6.0")}),
                 QStringLiteral("version: 2.6.0"));
    }
};

// Creates a core application without a GUI, so the tests run with no display. The moc include
// after it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestAppTranslations)
#include "tst_apptranslations.moc"
