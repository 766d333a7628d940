/*
 * Checks the theme layer in three ways: fixed tables of colours, alpha values, text styles and
 * font families, the mapping from stored text to a theme choice, and a live Theme that weighs the
 * user's choice against the desktop's appearance. The live test builds its own Theme on a fake
 * appearance and a local controller, so the shared Theme::instance() is only read, for fonts. The
 * last test goes through the preference store, from a saved string to a loaded mode.
 */
#include "app/frame/preferencestore.h"
#include "app/frame/rootview.h"
#include "app/frame/systemappearance.h"
#include "app/frame/theme.h"
#include "app/frame/themetokens.h"
#include "frametestenv.h"

#include <QFontDatabase>
#include <QSignalSpy>
#include <QtTest>

using app::ColorToken;

// Lets the enum travel through QTest's data table, which stores its cells by meta type. The macro
// has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(app::ColorToken)

namespace {

// Replaces the desktop's setting with a field the test controls. Only setDark() emits the
// inherited changed(), and it stores the value first, so a directly connected listener that calls
// prefersDark() gets the new answer. A direct write to dark tells no listener.
class FakeAppearance : public app::SystemAppearance {
public:
    bool dark = false;
    [[nodiscard]] bool prefersDark() const override { return dark; }
    void setDark(bool value) {
        dark = value;
        Q_EMIT changed();
    }
};

} // namespace

// QTest calls a slot with the suffix _data first to fill the table, then its partner once per row.
// A failed QCOMPARE or QVERIFY returns from the function at once, so the later checks of that row
// don't run.
class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersEveryTokenInBothModes_data() {
        QTest::addColumn<ColorToken>("token");
        // Colours are 0xAARRGGBB. The cells must have exactly the column's type, hence the u
        // suffix: without it 0x4A3C3C43 would be an int, though 0xFFF4F4F7 would not.
        QTest::addColumn<uint>("light");
        QTest::addColumn<uint>("dark");
        QTest::newRow("pageBackgroundColor")
            << ColorToken::pageBackgroundColor << 0xFFF4F4F7u << 0xFF000000u;
        QTest::newRow("cardColor") << ColorToken::cardColor << 0xFFFFFFFFu << 0xFF1C1C1Eu;
        // Follows the page background in light mode (F4F4F7) but the card in dark mode (1C1C1E),
        // so it can't be an alias of either.
        QTest::newRow("panelColorForTheme")
            << ColorToken::panelColorForTheme << 0xFFF4F4F7u << 0xFF1C1C1Eu;
        QTest::newRow("separatorColor") << ColorToken::separatorColor << 0x4A3C3C43u << 0x99545458u;
        QTest::newRow("primaryTextColor")
            << ColorToken::primaryTextColor << 0xFF000000u << 0xFFFFFFFFu;
        QTest::newRow("bodyTextColor") << ColorToken::bodyTextColor << 0xE63C3C43u << 0xE6EBEBF5u;
        QTest::newRow("secondaryTextColor")
            << ColorToken::secondaryTextColor << 0x993C3C43u << 0x99EBEBF5u;
        QTest::newRow("tertiaryTextColor")
            << ColorToken::tertiaryTextColor << 0x4D3C3C43u << 0x4DEBEBF5u;
        QTest::newRow("iconTintColor") << ColorToken::iconTintColor << 0x8A000000u << 0xFFFFFFFFu;
        QTest::newRow("toastBackgroundColor")
            << ColorToken::toastBackgroundColor << 0xFF6C6C71u << 0xFFB6B6BBu;
        QTest::newRow("contrastColor") << ColorToken::contrastColor << 0xFFFFFFFFu << 0xFF000000u;
        QTest::newRow("primaryColor") << ColorToken::primaryColor << 0xFF199FFFu << 0xFF199FFFu;
        QTest::newRow("onPrimaryColor") << ColorToken::onPrimaryColor << 0xFFFFFFFFu << 0xFF003257u;
        QTest::newRow("themeErrorColor")
            << ColorToken::themeErrorColor << 0xFFBA1A1Au << 0xFFFFB4ABu;
        QTest::newRow("outlineColor") << ColorToken::outlineColor << 0xFFC2C7CFu << 0xFF42474Eu;
        QTest::newRow("outlineMutedColor")
            << ColorToken::outlineMutedColor << 0x99C2C7CFu << 0x9942474Eu;
    }
    void answersEveryTokenInBothModes() {
        QFETCH(ColorToken, token);
        QFETCH(uint, light);
        QFETCH(uint, dark);
        QCOMPARE(app::colorToken(token, false), light);
        QCOMPARE(app::colorToken(token, true), dark);
    }

    void keepsTheSchemeRoles() {
        const app::ColorScheme &light = app::colorScheme(false);
        const app::ColorScheme &dark = app::colorScheme(true);
        QCOMPARE(light.primary, 0xFF199FFFu);
        QCOMPARE(dark.primary, 0xFF199FFFu);
        QCOMPARE(light.shadow, 0x1F000000u);
        QCOMPARE(dark.surface, 0xFF000000u);
        // Not the light page background, which is F4F4F7. In dark mode both are opaque black, so
        // only the light value tells them apart.
        QCOMPARE(light.surface, 0xFFF8F9FFu);
        QCOMPARE(light.onSurface, 0xFF191C20u);
        QCOMPARE(dark.onSurface, 0xFFE1E2E8u);
        QCOMPARE(light.secondaryContainer, 0xFFD6E4F7u);
        QCOMPARE(light.surfaceContainerLowest, 0xFFFFFFFFu);
        QCOMPARE(dark.surfaceContainerLowest, 0xFF0B0E13u);
        QCOMPARE(light.surfaceContainerHighest, 0xFFE1E2E8u);
        QCOMPARE(dark.surfaceContainerHighest, 0xFF32353Au);
    }

    void roundsAFractionalAlphaHalfUp_data() {
        QTest::addColumn<double>("alpha");
        QTest::addColumn<int>("stored");
        QTest::newRow("0.29") << 0.29 << 0x4A;
        // A half case: 0.3 * 255 is 76.5, which goes up to 77, 0x4D; cutting the fraction off
        // would give 0x4C. 0.5 (127.5 to 0x80) and 0.9 (229.5 to 0xE6) are halves too, while 0.95
        // gives 242.25 and goes down to 0xF2.
        QTest::newRow("0.3") << 0.3 << 0x4D;
        QTest::newRow("0.38") << 0.38 << 0x61;
        QTest::newRow("0.5") << 0.5 << 0x80;
        QTest::newRow("0.54") << 0.54 << 0x8A;
        QTest::newRow("0.6") << 0.6 << 0x99;
        QTest::newRow("0.9") << 0.9 << 0xE6;
        QTest::newRow("0.95") << 0.95 << 0xF2;
        QTest::newRow("1") << 1.0 << 0xFF;
    }
    void roundsAFractionalAlphaHalfUp() {
        QFETCH(double, alpha);
        QFETCH(int, stored);
        QCOMPARE(app::alphaByte(alpha), stored);
        QCOMPARE(qAlpha(app::withAlpha(0x00B9E3, alpha)), stored);
    }

    void sizesTheTextStyles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("weight");
        QTest::newRow("small") << "smallTextStyle" << 10 << 400;
        QTest::newRow("12 medium") << "textStyle12Medium" << 12 << 500;
        QTest::newRow("14 bold") << "textStyle14Bold" << 14 << 700;
        QTest::newRow("body") << "bodyTextStyle" << 16 << 400;
        QTest::newRow("17 semibold") << "textStyle17Semibold" << 17 << 600;
        QTest::newRow("25 bold") << "textStyle25Bold" << 25 << 700;
    }
    void sizesTheTextStyles() {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(int, weight);
        const app::TextStyleSpec *style = app::textStyle(name);
        // The lookup returns a pointer; this check ends the row before a null one is dereferenced
        // below.
        QVERIFY(style);
        QCOMPARE(style->size, size);
        QCOMPARE(style->weight, weight);
        const QFont font = app::Theme::instance().textStyle(name);
        QCOMPARE(font.pixelSize(), size);
        // Qt 6 weights use the 100 to 900 scale, so the table's 400 or 700 compares directly with
        // the font's.
        QCOMPARE(int(font.weight()), weight);
        // The rows sample only six styles, so the total is pinned as well: adding or removing a
        // style means changing this number.
        QCOMPARE(app::textStyles().size(), std::size_t(22));
    }

    void choosesTheChineseFamilyForChineseLocales_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("simplified China") << "zh_CN" << true;
        QTest::newRow("traditional Taiwan") << "zh_Hant_TW" << true;
        QTest::newRow("bare zh") << "zh" << true;
        QTest::newRow("English") << "en_US" << false;
        QTest::newRow("Japanese") << "ja_JP" << false;
        QTest::newRow("deprecated Indonesian") << "in_ID" << false;
        QTest::newRow("unset") << "" << false;
    }
    void choosesTheChineseFamilyForChineseLocales() {
        QFETCH(QString, locale);
        QFETCH(bool, chinese);
        const QString family = app::fontFamilyForLocale(locale, QStringLiteral("微软雅黑"));
        // Other languages get an empty family. QString treats null and empty as equal, so either
        // passes.
        QCOMPARE(family, chinese ? QStringLiteral("微软雅黑") : QString());
    }

    void fallsBackToAnInstalledChineseFamily() {
        // The product's family is a Windows font; here the installed CJK family stands in.
        const QString family = app::chineseFontFamily();
        // Passes with any installed family, or with the Noto name even where that font isn't
        // installed. On failure the message shows the name that was chosen.
        QVERIFY2(QFontDatabase::hasFamily(family) || family == QStringLiteral("Noto Sans CJK SC"),
                 qPrintable(family));
    }

    void followsTheChoiceAndTheDesktopAppearance() {
        app::ThemeController controller;
        auto appearance = std::make_unique<FakeAppearance>();
        // Taken before the move: Theme then owns the fake, and this pointer is good only as long
        // as theme lives.
        FakeAppearance *desktop = appearance.get();
        app::Theme theme(std::move(appearance), controller);
        QSignalSpy changed(&theme, &app::Theme::modeChanged);
        QVERIFY(!theme.isDarkMode());
        desktop->setDark(true);
        QVERIFY(theme.isDarkMode());
        QCOMPARE(theme.pageBackgroundColor(), QColor::fromRgba(0xFF000000));
        controller.current() = app::themeChoiceFor(QStringLiteral("light"));
        QVERIFY(!theme.isDarkMode());
        QCOMPARE(theme.cardColor(), QColor::fromRgba(0xFFFFFFFF));
        controller.current() = app::themeChoiceFor(QStringLiteral("dark"));
        desktop->setDark(false);
        QVERIFY(theme.isDarkMode());
        // Four switches but three signals: light to dark by the desktop, then to light and back to
        // dark by the choice. The last desktop switch happens under a forced dark, leaves the mode
        // as it was and must stay silent.
        QCOMPARE(changed.size(), 3);
    }

    void readsTheChoiceFromTheStoredText_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("labelKey");
        QTest::addColumn<QString>("secondLabelKey");
        QTest::newRow("light") << "light" << int(app::ThemeMode::light) << "darkModeManuallyNormal"
                               << "darkModeDisable";
        QTest::newRow("dark") << "dark" << int(app::ThemeMode::dark) << "darkModeManuallyDark"
                              << "darkModeEnable";
        QTest::newRow("system") << "system" << int(app::ThemeMode::system) << "darkModeAutomatic"
                                << "darkModeAutomatic";
        QTest::newRow("a label key")
            << "darkModeAutomatic" << int(app::ThemeMode::system) << "darkModeAutomatic"
            << "darkModeAutomatic";
        QTest::newRow("empty") << "" << int(app::ThemeMode::system) << "darkModeAutomatic"
                               << "darkModeAutomatic";
        // Matching is case-sensitive: "Dark" isn't "dark" and falls back to system, just like an
        // empty text or a label key.
        QTest::newRow("unknown") << "Dark" << int(app::ThemeMode::system) << "darkModeAutomatic"
                                 << "darkModeAutomatic";
    }
    void readsTheChoiceFromTheStoredText() {
        QFETCH(QString, stored);
        QFETCH(int, mode);
        QFETCH(QString, labelKey);
        QFETCH(QString, secondLabelKey);
        const app::ThemeChoice choice = app::themeChoiceFor(stored);
        QCOMPARE(int(choice.mode()), mode);
        QCOMPARE(choice.labelKey(), labelKey);
        QCOMPARE(choice.secondLabelKey(), secondLabelKey);
    }

    void loadsTheChoiceFromTheStoredTheme() {
        frametest::XdgSandbox sandbox;
        frametest::setUpAppContext();
        QCoro::waitFor(app::loadPreferenceStore());
        // A mode other than system is saved on purpose: system is the fallback for unrecognised
        // text, so a lost value could not pass as a loaded one.
        QCoro::waitFor(app::savePreference(QStringLiteral("theme"), QStringLiteral("dark")));
        QCOMPARE(frametest::awaitTask(app::loadThemeChoice()).mode(), app::ThemeMode::dark);
    }
};

// The font tests need a GUI application object, which this macro creates when the GUI module is
// linked. The moc include has to follow the class, since a Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
