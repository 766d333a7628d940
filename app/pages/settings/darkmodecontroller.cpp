/*
 * Keeps the dark-mode page and the application's theme in step with the stored preference.
 * Switching or tapping a row changes the page's own values first, then starts a save; the
 * application's look follows once the save has succeeded, and a failed save puts the page back to
 * the choice in force. The page's two values are reactive, and the listeners attached in onInit
 * turn their changes into the signals QML binds to.
 */
#include "app/pages/settings/darkmodecontroller.h"

#include "app/frame/detachedtask.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/frame/rootview.h"
#include "app/frame/theme.h"
#include "app/locations/networkoptions.h"

namespace app::settingspages {

namespace {

// The lookup goes by name, so the mode is turned into its stored name first: ThemeMode::dark
// becomes "dark".
ThemeChoice choiceOf(ThemeMode mode) {
    return themeChoiceFor(themeModeName(mode));
}

} // namespace

QString themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

QCoro::Task<bool> saveThemeChoice(ThemeChoice choice) {
    const bool saved = co_await locations::saveUserChoice(QString::fromLatin1(preferencekey::theme),
                                                          themeModeName(choice.mode()));
    // Taken only once stored: the application never shows a look the next start would not.
    if (!saved)
        co_return false;
    // choice is a by-value parameter, so it lives in the coroutine's frame across the wait above;
    // it is moved from here, after its last read.
    ThemeController::instance().current() = std::move(choice);
    co_return true;
}

DarkModeController::DarkModeController()
    : m_manualOptions{choiceOf(ThemeMode::light), choiceOf(ThemeMode::dark)} {
    showCurrentChoice();
}

void DarkModeController::showCurrentChoice() {
    const ThemeMode mode = ThemeController::instance().current().value().mode();
    m_automatic = mode == ThemeMode::system;
    // System gives 1 as well; setAutomatic works the index out again when the user turns automatic
    // off.
    m_selectedIndex = mode == ThemeMode::light ? 0 : 1;
}

QCoro::Task<> DarkModeController::saveChoice(ThemeChoice choice) {
    // The page may be closed while the save is pending, so the guard is tested after the wait and
    // before the page is touched.
    ControllerGuard<DarkModeController> guard(this);
    const bool saved = co_await saveThemeChoice(std::move(choice));
    if (!saved && guard)
        guard->showCurrentChoice();
}

void DarkModeController::onInit() {
    setName(translateKey(QStringLiteral("darkModeTitle")));
    m_automatic.listen(this, [this](bool) { Q_EMIT automaticChanged(); });
    m_selectedIndex.listen(this, [this](int) { Q_EMIT selectedIndexChanged(); });
    BasePageController::onInit();
}

QVariantList DarkModeController::manualOptions() const {
    QVariantList options;
    for (const ThemeChoice &choice : m_manualOptions)
        options.append(QVariantMap{{QStringLiteral("label"), choice.labelKey()}});
    return options;
}

QCoro::Task<> DarkModeController::setAutomatic(bool value) {
    m_automatic = value;
    if (value) {
        co_await saveChoice(choiceOf(ThemeMode::system));
        co_return;
    }
    const bool dark = Theme::instance().isDarkMode();
    // A dark screen gives index 1 and stores m_manualOptions[1], so turning automatic off keeps
    // the look the user sees.
    m_selectedIndex = dark ? 1 : 0;
    co_await saveChoice(m_manualOptions[dark ? 1 : 0]);
}

QCoro::Task<> DarkModeController::selectManual(int index) {
    // With the two manual options, 0 and 1 pass; -1 or 2 changes and stores nothing.
    if (index < 0 || index >= int(m_manualOptions.size()))
        co_return;
    m_selectedIndex = index;
    co_await saveChoice(m_manualOptions[std::size_t(index)]);
}

void DarkModeController::automaticSwitched(bool value) {
    // QML does not wait for the save: the task runs at once up to its first suspension and
    // finishes detached.
    startDetached(setAutomatic(value), QStringLiteral("saveThemeChoice"));
}

void DarkModeController::manualRowTapped(int index) {
    startDetached(selectManual(index), QStringLiteral("saveThemeChoice"));
}

} // namespace app::settingspages
