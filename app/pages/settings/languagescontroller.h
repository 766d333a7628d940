#pragma once

#include "app/frame/appenums.h"
#include "app/frame/pagecontroller.h"
#include "app/frame/reactive.h"
#include "app/localization/applocale.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace app::settingspages {

// The event text of a choice: the locale's language and country ("ja_JP"), or "systemLanguage".
[[nodiscard]] QString languageEventText(std::optional<Languages> language);

// Logs "Switch_language" with the choice before and after.
void logLanguageSwitch(std::optional<Languages> current, std::optional<Languages> target);

// Stores the choice under "language" (none removes it, so the system locale is followed) and
// waits for the file; answers whether it is stored.
QCoro::Task<bool> storeLanguage(std::optional<AppLocale> locale);

// Makes the locale current (none: the system's): every text is looked up in it from now on.
void applyLanguage(std::optional<AppLocale> locale);

// "/languages": the system language and the 15 interface languages; exactly one is marked.
class LanguagesController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page's binding")
    // [{name, label, system}]: the system row first, then the languages in their order.
    Q_PROPERTY(QVariantList rows READ rows CONSTANT)
    // The marked row: 0 for the system language, else the language's place + 1.
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectionChanged)

public:
    using PageController::PageController;

    // Reads the stored choice, then the base start.
    void onInit() override;
    void loadSelectedLanguage();

    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] int selectedRow() const;
    [[nodiscard]] const std::optional<Languages> &selected() const { return m_selected.value(); }

    // The tap on a row, also on the marked one: the language stored, then the event, the mark,
    // the location list dropped so that it is fetched again in the new language, and the
    // language. A language that could not be stored changes nothing.
    Q_INVOKABLE void chooseRow(int row);
    QCoro::Task<> chooseLanguage(std::optional<Languages> target);

Q_SIGNALS:
    void selectionChanged();

private:
    Reactive<std::optional<Languages>> m_selected{std::nullopt};
};

} // namespace app::settingspages
