#include "app/pages/settings/languagescontroller.h"

#include "app/frame/detachedtask.h"
#include "app/frame/preferencestore.h"
#include "app/frame/rootview.h"
#include "app/localization/languages.h"
#include "app/localization/localechoice.h"
#include "app/localization/translator.h"
#include "app/locations/exitlocations.h"
#include "app/pages/settings/settingscontrollers.h"

namespace app::settingspages {

namespace {

const QString systemLanguageText = QStringLiteral("systemLanguage");

QCoro::Task<> storeLanguage(std::optional<QString> text) {
    std::optional<PreferenceValue> value;
    if (text)
        value.emplace(*text);
    co_await savePreferenceOrRemove(QString::fromLatin1(preferencekey::language), value);
}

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
    if (!log)
        return;
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    params["curLanguage"] = languageEventText(current).toStdString();
    params["targetLanguage"] = languageEventText(target).toStdString();
    log(QStringLiteral("Switch_language"), params);
}

void applyLanguage(std::optional<AppLocale> locale) {
    std::optional<QString> stored;
    if (locale)
        stored = locale->name();
    startDetached(storeLanguage(stored), QStringLiteral("store language"));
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
    return selected ? int(*selected) + 1 : 0;
}

void LanguagesController::chooseRow(int row) {
    if (row < 0 || row > int(allLanguages.size()))
        return;
    std::optional<Languages> target;
    if (row > 0)
        target = allLanguages[std::size_t(row - 1)];
    logLanguageSwitch(m_selected.value(), target);
    m_selected = target;
    std::optional<AppLocale> locale;
    if (target)
        locale = languageLocale(*target);
    // Before the new texts apply: a load they start must find the old list gone.
    startDetached(locations::ExitLocationLoader::instance().dropCacheAfterLoads(),
                  QStringLiteral("dropLocationCache"));
    applyLanguage(locale);
}

} // namespace app::settingspages
