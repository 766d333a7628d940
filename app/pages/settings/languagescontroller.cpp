/*
 * Offers the language rows and turns a tap on one into a stored, logged and applied choice. An
 * empty optional stands for the system language throughout: in the mark, the stored preference and
 * the event text. chooseRow maps the row to a choice and starts chooseLanguage detached, which
 * stores first and stops there on failure; only then come the event, the mark, the cache drop and
 * the new locale.
 */
#include "app/pages/settings/languagescontroller.h"

#include "app/frame/detachedtask.h"
#include "app/frame/preferencestore.h"
#include "app/frame/rootview.h"
#include "app/localization/languages.h"
#include "app/localization/localechoice.h"
#include "app/localization/translator.h"
#include "app/locations/exitlocations.h"
#include "app/locations/networkoptions.h"
#include "app/pages/settings/settingscontrollers.h"

namespace app::settingspages {

namespace {

const QString systemLanguageText = QStringLiteral("systemLanguage");

} // namespace

QString languageEventText(std::optional<Languages> language) {
    if (!language)
        return systemLanguageText;
    const AppLocale locale = languageLocale(*language);
    return canonicalLanguageCode(locale.languageCode()) + u'_' +
           canonicalCountryCode(locale.countryCode());
}

void logLanguageSwitch(std::optional<Languages> current, std::optional<Languages> target) {
    const auto &log = settingsPagesHooks().logEvent;
    // The hook may be unset, and calling an empty std::function throws; without a hook the event
    // is dropped.
    if (!log)
        return;
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    params["curLanguage"] = languageEventText(current).toStdString();
    params["targetLanguage"] = languageEventText(target).toStdString();
    log(QStringLiteral("Switch_language"), params);
}

QCoro::Task<bool> storeLanguage(std::optional<AppLocale> locale) {
    std::optional<PreferenceValue> value;
    if (locale)
        value.emplace(locale->name());
    co_return co_await locations::saveUserChoice(QString::fromLatin1(preferencekey::language),
                                                 std::move(value));
}

void applyLanguage(std::optional<AppLocale> locale) {
    const AppLocale current = locale ? *locale : systemAppLocale();
    AppRootView::instance().setLocale(current.name());
    appTranslator().setCurrentLocale(current);
}

void LanguagesController::onInit() {
    loadSelectedLanguage();
    PageController::onInit();
}

void LanguagesController::loadSelectedLanguage() {
    m_selected =
        languageFromSetting(readStringSetting(QString::fromLatin1(preferencekey::language)));
    m_selected.listen(this, [this](const auto &) { Q_EMIT selectionChanged(); });
}

QVariantList LanguagesController::rows() const {
    QVariantList rows;
    rows.append(QVariantMap{{QStringLiteral("name"), QStringLiteral("languageRow_system")},
                            {QStringLiteral("label"), systemLanguageText},
                            {QStringLiteral("system"), true}});
    for (const Languages language : allLanguages) {
        rows.append(QVariantMap{{QStringLiteral("name"),
                                 QStringLiteral("languageRow_") + languageLocale(language).name()},
                                {QStringLiteral("label"), displayName(language)},
                                {QStringLiteral("system"), false}});
    }
    return rows;
}

int LanguagesController::selectedRow() const {
    const auto &selected = m_selected.value();
    // The enum's own number serves as the place, so it must equal the language's index in
    // allLanguages: index 2 is marked as row 3, and chooseRow turns row 3 back into index 2.
    return selected ? int(*selected) + 1 : 0;
}

void LanguagesController::chooseRow(int row) {
    // The upper bound is inclusive because the system language takes row 0: with 15 languages,
    // rows 0 to 15 are accepted and 16 is ignored.
    if (row < 0 || row > int(allLanguages.size()))
        return;
    std::optional<Languages> target;
    if (row > 0)
        target = allLanguages[std::size_t(row - 1)];
    startDetached(chooseLanguage(target), QStringLiteral("chooseLanguage"));
}

QCoro::Task<> LanguagesController::chooseLanguage(std::optional<Languages> target) {
    ControllerGuard<LanguagesController> guard(this);
    // Copied before the wait: afterwards the controller may be gone, and the event needs the
    // choice as it was at the tap.
    const std::optional<Languages> current = m_selected.value();
    std::optional<AppLocale> locale;
    if (target)
        locale = languageLocale(*target);
    // A language the next start would not show is not shown now: the mark stays where it was.
    const bool stored = co_await storeLanguage(locale);
    if (!stored)
        co_return;
    // The choice is stored by now, so the event, the cache drop and the new locale go ahead even
    // if the page has closed; only the mark needs the controller.
    logLanguageSwitch(current, target);
    if (guard)
        guard->m_selected = target;
    // Before the new texts apply: a load they start must find the old list gone.
    startDetached(locations::ExitLocationLoader::instance().dropCacheAfterLoads(),
                  QStringLiteral("dropLocationCache"));
    applyLanguage(locale);
}

} // namespace app::settingspages
