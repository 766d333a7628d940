/*
 * Checks how the program's locale is chosen: a stored language comes first, then the system locale
 * with a special rule for Chinese, and English when the stored value is unknown. Most tests pass
 * their sources as functions, so the outcome does not depend on the machine's settings. One test
 * uses the real preference store instead, moved to a temporary folder. The remaining tests cover
 * the parsing of locale names and the mapping between stored names and languages.
 */
#include "app/frame/preferencestore.h"
#include "app/localization/languages.h"
#include "app/localization/localechoice.h"

#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

using app::AppLocale;

// Stands in for the platform's answer. The name is captured by value, so the returned function
// stays valid after the caller's string is gone.
std::function<AppLocale()> systemReporting(const QString &name) {
    return [name] { return AppLocale::fromName(name); };
}

} // namespace

class TestLocaleChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Chinese is reduced to two locales by script alone: Hant gives zh_TW whatever the country,
    // anything else gives zh_CN. So zh-Hant-HK becomes zh_TW while zh_HK becomes zh_CN.
    void appliesTheChineseRuleToTheSystemLocale_data() {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Hant with Taiwan") << "zh_Hant_TW"
                                          << "zh_TW";
        QTest::newRow("Hant with Hong Kong") << "zh-Hant-HK"
                                             << "zh_TW";
        QTest::newRow("Hans alone") << "zh_Hans"
                                    << "zh_CN";
        QTest::newRow("Hans with Singapore") << "zh-Hans-SG"
                                             << "zh_CN";
        // Only a script the platform names makes traditional Chinese.
        QTest::newRow("zh_TW without script") << "zh_TW"
                                              << "zh_CN";
        QTest::newRow("zh_HK without script") << "zh_HK"
                                              << "zh_CN";
        QTest::newRow("zh alone") << "zh"
                                  << "zh_CN";
        QTest::newRow("other language unchanged") << "fr_CA"
                                                  << "fr_CA";
        QTest::newRow("de_AT unchanged") << "de_AT"
                                         << "de_AT";
        QTest::newRow("script kept outside Chinese") << "sr_Latn_RS"
                                                     << "sr_Latn_RS";
        // The old code stays as it is at this stage; it is the table lookup that later leads in_ID
        // to the Indonesian texts.
        QTest::newRow("deprecated code not rewritten") << "in_ID"
                                                       << "in_ID";
    }

    void appliesTheChineseRuleToTheSystemLocale() {
        QFETCH(QString, system);
        QFETCH(QString, expected);
        QCOMPARE(app::systemAppLocale(systemReporting(system)).name(), expected);
    }

    // An empty stored value means no choice was made and lets the system decide. A value that is
    // stored but unknown does not: with pt_BR stored on a German system the result is en_US, not
    // de_DE.
    void resolvesTheStoredChoice_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stored traditional Chinese") << "zh_TW"
                                                    << "de_DE"
                                                    << "zh_TW";
        QTest::newRow("stored Malay") << "ms_MY"
                                      << "de_DE"
                                      << "ms_MY";
        QTest::newRow("nothing stored follows the system") << ""
                                                           << "de_AT"
                                                           << "de_AT";
        QTest::newRow("nothing stored, Chinese rule") << ""
                                                      << "zh-Hant-HK"
                                                      << "zh_TW";
        QTest::newRow("unknown value gives English") << "pt_BR"
                                                     << "de_DE"
                                                     << "en_US";
        // The stored string is compared as written, before any parsing. AppLocale::fromName()
        // accepts hyphens and any case, so a comparison of parsed locales would let this row and
        // the next one through.
        QTest::newRow("match is exact") << "zh-TW"
                                        << "de_DE"
                                        << "en_US";
        QTest::newRow("case counts") << "ja_jp"
                                     << "de_DE"
                                     << "en_US";
    }

    void resolvesTheStoredChoice() {
        QFETCH(QString, stored);
        QFETCH(QString, system);
        QFETCH(QString, expected);
        const app::LocaleSources sources{[stored] { return stored; }, systemReporting(system)};
        QCOMPARE(app::resolveAppLocale(sources).name(), expected);
    }

    void readsTheLanguagePreferenceByDefault() {
        QTemporaryDir sandbox;
        QVERIFY(sandbox.isValid());
        // Set before the store is loaded, so that a store kept in the XDG data folder lands in the
        // temporary folder and the user's own preferences are neither read nor changed.
        qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox.path()));
        // Loading is a coroutine; waitFor() runs an event loop until it ends, so the store is
        // ready for the reads and the write below.
        QCoro::waitFor(app::loadPreferenceStore());
        // The first source is left empty, which makes the resolver read the language preference
        // from the store. The second stays fixed, so the change from fr_CA to ja_JP below can come
        // only from the stored value.
        const app::LocaleSources systemOnly{{}, systemReporting(QStringLiteral("fr_CA"))};

        QCOMPARE(app::resolveAppLocale(systemOnly).name(), QStringLiteral("fr_CA"));
        app::preferenceStore().put(QString::fromLatin1(app::preferencekey::language),
                                   QStringLiteral("ja_JP"));
        QCOMPARE(app::resolveAppLocale(systemOnly).name(), QStringLiteral("ja_JP"));
    }

    void findsTheMemberOfAStoredLocale() {
        QCOMPARE(app::languageFromSetting(QString()), std::nullopt);
        QCOMPARE(app::languageFromSetting(QStringLiteral("pt_BR")), std::nullopt);
        // A round trip through the locale name must return the same language. It fails if a
        // language can't be found by its own name, or if two languages share one name and the
        // first found wins.
        for (const app::Languages language : app::allLanguages)
            QCOMPARE(app::languageFromSetting(app::languageLocale(language).name()), language);
        QCOMPARE(app::languageFromSetting(QStringLiteral("ms_MY")), app::Languages::malaysian);
        QCOMPARE(app::displayName(app::Languages::malaysian), QStringLiteral("Bahasa Melayu"));
        // Display names are written in the language itself, whatever the current locale. The
        // escapes keep the expected characters independent of the source file's encoding.
        QCOMPARE(app::displayName(app::Languages::traditionalChinese),
                 QString::fromUtf8("\u7e41\u9ad4\u4e2d\u6587"));
        QCOMPARE(app::displayName(app::Languages::vietnamese),
                 QString::fromUtf8("Ti\u1ebfng Vi\u1ec7t"));
    }

    // Hyphens and underscores separate alike. The parts are told apart by form, so "419" is read
    // as a country though it has no letters, and missing parts come back empty. Case is normalised
    // to zh, Hant and TW, and a variant after the country is dropped.
    void readsSubtagsAsThePlatformSpellsThem_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("country");
        QTest::newRow("BCP 47 tag") << "zh-Hant-TW"
                                    << "zh"
                                    << "Hant"
                                    << "TW";
        QTest::newRow("underscores") << "en_US"
                                     << "en"
                                     << ""
                                     << "US";
        QTest::newRow("language alone") << "de"
                                        << "de"
                                        << ""
                                        << "";
        QTest::newRow("numeric region") << "es-419"
                                        << "es"
                                        << ""
                                        << "419";
        QTest::newRow("case normalised") << "ZH_hant_tw"
                                         << "zh"
                                         << "Hant"
                                         << "TW";
        QTest::newRow("variant dropped") << "ca-ES-valencia"
                                         << "ca"
                                         << ""
                                         << "ES";
    }

    void readsSubtagsAsThePlatformSpellsThem() {
        QFETCH(QString, name);
        QFETCH(QString, language);
        QFETCH(QString, script);
        QFETCH(QString, country);
        const AppLocale locale = AppLocale::fromName(name);
        QCOMPARE(locale.languageCode(), language);
        QCOMPARE(locale.scriptCode(), script);
        QCOMPARE(locale.countryCode(), country);
    }
};

// The core application it creates is also what the event loop behind waitFor() needs.
QTEST_GUILESS_MAIN(TestLocaleChoice)
#include "tst_localechoice.moc"
