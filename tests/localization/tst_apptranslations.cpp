#include "app/localization/apptranslations.h"
#include "app/localization/translator.h"

#include <QFile>
#include <QtTest>

#include <nlohmann/json.hpp>

namespace {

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

} // namespace

class TestAppTranslations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void registersTheSeventeenCodesInOrder() {
        const auto &entries = app::appTranslations().entries();
        QStringList codes;
        for (const auto &entry : entries)
            codes.append(entry.code);
        QCOMPARE(codes, (QStringList{"en", "zh_CN", "zh_HK", "zh_MO", "zh_TW", "ko", "ja", "ar",
                                     "fr", "de", "pt", "es", "th", "vi", "id", "ru", "ms"}));

        const auto &translations = app::appTranslations();
        const auto *traditional = translations.table(QStringLiteral("zh_TW"));
        QCOMPARE(translations.table(QStringLiteral("zh_HK")), traditional);
        QCOMPARE(translations.table(QStringLiteral("zh_MO")), traditional);
        QVERIFY(translations.table(QStringLiteral("zh_CN")) != traditional);
        QCOMPARE(translations.languageTable(QStringLiteral("zh")), traditional);
    }

    void englishHoldsEveryKeyInTheListedOrder() {
        const QStringList expected = englishKeyList();
        QCOMPARE(expected.size(), 447);
        const auto *english = app::appTranslations().table(QStringLiteral("en"));
        QVERIFY(english);
        QCOMPARE(english->keys(), expected);
        for (const QString &key : expected)
            QVERIFY2(!english->find(key)->isEmpty(), qPrintable(key));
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
        QCOMPARE(content.count(QStringLiteral("<p>")), 5);
        QVERIFY(content.contains(QString::fromUtf8("</strong>\u2014to enable you")));
    }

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

    void processLookupFollowsTheCurrentLocale() {
        QCOMPARE(app::appTranslator().translateKey(QStringLiteral("version")), QStringLiteral("version"));
        app::appTranslator().setCurrentLocale(
            app::AppLocale(QStringLiteral("en"), QStringLiteral("US")));
        QCOMPARE(app::formatPlaceholders(QStringLiteral("version"), {QStringLiteral("2.6.0")}),
                 QStringLiteral("version: 2.6.0"));
    }
};

QTEST_GUILESS_MAIN(TestAppTranslations)
#include "tst_apptranslations.moc"
