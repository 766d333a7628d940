/*
 * Checks how Translator picks a text for a key and a locale, fills "%s" placeholders, reports a
 * layout direction and signals a change of locale. A helper builds tables whose texts carry the
 * table's own name, and a second one registers them under the application's codes, so a result
 * such as "de:greeting" proves which table answered. Each test hands such a set to its own
 * Translator, sets a locale and only then asks for texts, because without a locale the key itself
 * comes back. The data-driven tests take one locale and key, or one argument list, per row.
 */
#include "app/localization/translator.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using app::AppLocale;
using app::AppTranslations;
using app::TranslationTable;

// A table whose every text names the table, so a lookup shows which table answered.
std::shared_ptr<const TranslationTable> markedTable(const QString &name, const QStringList &keys) {
    std::vector<std::pair<QString, QString>> entries;
    for (const QString &key : keys)
        entries.emplace_back(key, name + QStringLiteral(":") + key);
    return std::make_shared<const TranslationTable>(std::move(entries));
}

// The application's 17 codes in their order. Every table holds "greeting"; only English and
// simplified Chinese hold "routeSettings"; only English holds "Hide" spelt "hide" and the
// placeholder texts.
AppTranslations applicationShapedTranslations() {
    const QStringList common{QStringLiteral("greeting")};
    const QStringList complete{QStringLiteral("greeting"), QStringLiteral("routeSettings")};
    std::vector<std::pair<QString, QString>> english{
        {QStringLiteral("greeting"), QStringLiteral("english:greeting")},
        {QStringLiteral("routeSettings"), QStringLiteral("Route Settings")},
        {QStringLiteral("hide"), QStringLiteral("Hide window")},
        {QStringLiteral(" manage"), QStringLiteral("Manage")},
        {QStringLiteral("loggedTime"), QStringLiteral("Logged in %s ago")},
        {QStringLiteral("twoPlaceholders"), QStringLiteral("%s of %s")},
    };
    // One table object serves HK, MO and TW, so "traditional:greeting" shows that one of these
    // three codes answered, but not which one.
    const auto traditional = markedTable(QStringLiteral("traditional"), common);
    std::vector<AppTranslations::Entry> entries{
        {QStringLiteral("en"), std::make_shared<const TranslationTable>(std::move(english))},
        {QStringLiteral("zh_CN"), markedTable(QStringLiteral("simplified"), complete)},
        {QStringLiteral("zh_HK"), traditional},
        {QStringLiteral("zh_MO"), traditional},
        {QStringLiteral("zh_TW"), traditional},
    };
    // These twelve follow the five codes above, which gives the 17. Their tables hold "greeting"
    // alone, so any other key asked in one of these languages has to come from English or stay
    // untranslated.
    for (const char *code :
         {"ko", "ja", "ar", "fr", "de", "pt", "es", "th", "vi", "id", "ru", "ms"})
        entries.push_back(
            {QString::fromLatin1(code), markedTable(QString::fromLatin1(code), common)});
    return AppTranslations(std::move(entries));
}

} // namespace

// Qt Test runs each private slot as a test and calls a slot ending in _data first to supply the
// rows for the slot of the same name.
class TestTranslator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With no locale not even English is consulted: "greeting" stays "greeting". Formatting then
    // works on the bare key, and as "loggedTime" contains no "%s", the argument "x" has nowhere to
    // go.
    void answersTheKeyWhileNoLocaleIsSet() {
        const app::Translator translator(applicationShapedTranslations());
        QCOMPARE(translator.translateKey(QStringLiteral("greeting")), QStringLiteral("greeting"));
        QCOMPARE(translator.formatPlaceholders(QStringLiteral("loggedTime"), {QStringLiteral("x")}),
                 QStringLiteral("loggedTime"));
    }

    void fallsBackInItsOrder_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        const QString greeting = QStringLiteral("greeting");
        QTest::newRow("full locale zh_CN") << "zh_CN" << greeting << "simplified:greeting";
        QTest::newRow("full locale zh_HK") << "zh_HK" << greeting << "traditional:greeting";
        // The name asks for simplified script, yet the country decides: zh_Hans_HK is looked up as
        // zh_HK.
        QTest::newRow("script is not part of the code")
            << "zh_Hans_HK" << greeting << "traditional:greeting";
        // "zh" stands for the code registered last among zh_*, which is zh_TW.
        QTest::newRow("plain zh reads traditional") << "zh" << greeting << "traditional:greeting";
        QTest::newRow("zh_SG reads traditional") << "zh_SG" << greeting << "traditional:greeting";
        // zh_TW has a table, but it lacks this key. The next table asked is English, not the
        // simplified one, although that one holds "routeSettings" as well.
        QTest::newRow("key missing in traditional") << "zh_TW"
                                                    << "routeSettings"
                                                    << "Route Settings";
        QTest::newRow("key in simplified") << "zh_CN"
                                           << "routeSettings"
                                           << "simplified:routeSettings";
        QTest::newRow("same language de_AT") << "de_AT" << greeting << "de:greeting";
        QTest::newRow("same language en_GB") << "en_GB" << greeting << "english:greeting";
        QTest::newRow("same language fr_CA") << "fr_CA" << greeting << "fr:greeting";
        QTest::newRow("same language pt_BR") << "pt_BR" << greeting << "pt:greeting";
        QTest::newRow("language alone") << "ja" << greeting << "ja:greeting";
        QTest::newRow("no table of the language") << "nb_NO" << greeting << "english:greeting";
        // "in" is the withdrawn code for Indonesian, and the tables are registered under "id", so
        // the old code has to be mapped before the lookup. Without that, this row would end at
        // English.
        QTest::newRow("deprecated in reads Indonesian") << "in_ID" << greeting << "id:greeting";
        QTest::newRow("deprecated in without country") << "in" << greeting << "id:greeting";
        QTest::newRow("deprecated iw without table") << "iw_IL" << greeting << "english:greeting";
        // When neither the language's table nor English knows the key, the key is returned as the
        // text.
        QTest::newRow("key in no table") << "ja_JP"
                                         << "replyProblem"
                                         << "replyProblem";
        // The English table spells this key "hide". A lookup that ignored case would return "Hide
        // window" here instead of the key.
        QTest::newRow("case counts") << "en_US"
                                     << "Hide"
                                     << "Hide";
        QTest::newRow("lower case found") << "en_US"
                                          << "hide"
                                          << "Hide window";
        // The French table lacks the key, so English answers. The blank is part of the key only,
        // and the text "Manage" comes without it; trimming keys before the lookup would break this
        // row and make the next one find nothing to contrast with.
        QTest::newRow("leading blank belongs to the key") << "fr_FR"
                                                          << " manage"
                                                          << "Manage";
        QTest::newRow("key without the blank") << "fr_FR"
                                               << "manage"
                                               << "manage";
    }

    void fallsBackInItsOrder() {
        QFETCH(QString, locale);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        app::Translator translator(applicationShapedTranslations());
        translator.setCurrentLocale(AppLocale::fromName(locale));
        QCOMPARE(translator.translateKey(key), expected);
    }

    // Registers a table for a full locale beside one for its bare language, to tell the two lookup
    // steps apart.
    void canonicalisesTheCountryForTheFullLocale() {
        std::vector<AppTranslations::Entry> entries{
            {QStringLiteral("en"), markedTable(QStringLiteral("english"), {QStringLiteral("k")})},
            {QStringLiteral("de_DE"),
             markedTable(QStringLiteral("germany"), {QStringLiteral("k")})},
            {QStringLiteral("de"), markedTable(QStringLiteral("german"), {QStringLiteral("k")})},
        };
        app::Translator translator{AppTranslations(std::move(entries))};
        // DD is a withdrawn country code that is canonicalised to DE, so the full code de_DE
        // matches. AT has no table of its own and drops to the language, where "de" answers and
        // not "de_DE".
        translator.setCurrentLocale(AppLocale(QStringLiteral("de"), QStringLiteral("DD")));
        QCOMPARE(translator.translateKey(QStringLiteral("k")), QStringLiteral("germany:k"));
        translator.setCurrentLocale(AppLocale(QStringLiteral("de"), QStringLiteral("AT")));
        QCOMPARE(translator.translateKey(QStringLiteral("k")), QStringLiteral("german:k"));
    }

    // The direction follows the language of the texts shown, not the locale asked for: a
    // right-to-left locale whose texts fall back to English must be laid out left to right.
    void readsTheDirectionOfTheLanguageItShows_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("arabicLoaded");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("no locale yet") << "" << true << false;
        QTest::newRow("Arabic") << "ar_SA" << true << true;
        QTest::newRow("Arabic of another country") << "ar_EG" << true << true;
        QTest::newRow("Arabic without a country") << "ar" << true << true;
        QTest::newRow("English") << "en_US" << true << false;
        QTest::newRow("French") << "fr_FR" << true << false;
        QTest::newRow("traditional Chinese") << "zh_TW" << true << false;
        // Hebrew and Persian are read right to left but have no table: their texts are English.
        QTest::newRow("Hebrew in English") << "he_IL" << true << false;
        QTest::newRow("deprecated Hebrew code") << "iw_IL" << true << false;
        QTest::newRow("Persian in English") << "fa_IR" << true << false;
        // The code "ar" stays registered here, but its table is empty. Being registered is
        // therefore not enough to turn the layout round.
        QTest::newRow("Arabic table not loaded") << "ar_SA" << false << false;
    }
    void readsTheDirectionOfTheLanguageItShows() {
        QFETCH(QString, locale);
        QFETCH(bool, arabicLoaded);
        QFETCH(bool, rightToLeft);
        AppTranslations translations = applicationShapedTranslations();
        if (!arabicLoaded) {
            std::vector<AppTranslations::Entry> entries;
            // Rebuilds the set with the same codes in the same order, so that the empty Arabic
            // table is the difference that matters to the direction.
            for (const QString &code : translations.codes()) {
                entries.push_back(
                    {code, code == QLatin1String("ar")
                               ? std::make_shared<const TranslationTable>()
                               : markedTable(code, {QStringLiteral("greeting")})});
            }
            translations = AppTranslations(std::move(entries));
        }
        app::Translator translator(std::move(translations));
        // The empty name stands for never calling the setter, which is not the same as setting a
        // locale with an empty name.
        if (!locale.isEmpty())
            translator.setCurrentLocale(AppLocale::fromName(locale));
        QCOMPARE(translator.layoutDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    }

    // Arguments are applied one after another, each to the first "%s" in the text as it then
    // stands. "%s of %s" with "1" and "2" becomes "1 of %s" and then "1 of 2". Surplus arguments
    // are dropped and surplus placeholders stay visible.
    void formatsPlaceholders_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one argument")
            << "loggedTime" << QStringList{"5 minutes"} << "Logged in 5 minutes ago";
        QTest::newRow("no argument") << "loggedTime" << QStringList{} << "Logged in %s ago";
        QTest::newRow("extra argument ignored")
            << "loggedTime" << QStringList{"2 days", "ignored"} << "Logged in 2 days ago";
        QTest::newRow("placeholder left over")
            << "twoPlaceholders" << QStringList{"1"} << "1 of %s";
        QTest::newRow("both filled in order")
            << "twoPlaceholders" << QStringList{"1", "2"} << "1 of 2";
        // The second argument fills the "%s" that the first brought in.
        QTest::newRow("argument holding a placeholder")
            << "twoPlaceholders" << QStringList{"a%sb", "c"} << "acb of %s";
        // "%1" is a marker to QString::arg, and "$&" and a backslash have a meaning in common
        // replacement patterns. The argument must come through literally, so it can't be passed
        // through such a mechanism.
        QTest::newRow("argument inserted unchanged")
            << "loggedTime" << QStringList{"%1 $& \\n"} << "Logged in %1 $& \\n ago";
        // The fallback to the key happens before formatting, so a "%s" inside an untranslated key
        // is filled too.
        QTest::newRow("untranslated key is the text")
            << "no table has %s" << QStringList{"this"} << "no table has this";
    }

    void formatsPlaceholders() {
        QFETCH(QString, key);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        app::Translator translator(applicationShapedTranslations());
        translator.setCurrentLocale(AppLocale(QStringLiteral("en"), QStringLiteral("GB")));
        QCOMPARE(translator.formatPlaceholders(key, arguments), expected);
    }

    void notifiesOnlyAChangeOfLocale() {
        app::Translator translator(applicationShapedTranslations());
        // The spy records only what is emitted after it is connected, so it has to exist before
        // the first locale is set.
        QSignalSpy changes(&translator, &app::Translator::localeChanged);

        translator.setCurrentLocale(AppLocale(QStringLiteral("ja"), QStringLiteral("JP")));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(translator.translateKey(QStringLiteral("greeting")),
                 QStringLiteral("ja:greeting"));

        // An equal locale in a new object counts as no change: the comparison is by value, and the
        // count stays at 1.
        translator.setCurrentLocale(AppLocale(QStringLiteral("ja"), QStringLiteral("JP")));
        QCOMPARE(changes.count(), 1);

        translator.setCurrentLocale(AppLocale(QStringLiteral("zh"), QStringLiteral("CN")));
        QCOMPARE(changes.count(), 2);
        QCOMPARE(translator.currentLocale()->name(), QStringLiteral("zh_CN"));
        QCOMPARE(translator.translateKey(QStringLiteral("greeting")),
                 QStringLiteral("simplified:greeting"));
    }
};

QTEST_GUILESS_MAIN(TestTranslator)
#include "tst_translator.moc"
