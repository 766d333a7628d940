#pragma once

#include "app/frame/pagecontroller.h"
#include "app/frame/reactive.h"
#include "app/frame/themechoice.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <vector>

namespace app::settingspages {

// "light", "dark" or "system": what the preference "theme" holds.
[[nodiscard]] QString themeModeName(ThemeMode mode);

// Stores the choice under "theme" and, once it is stored, makes it the application's look;
// answers whether it was stored.
QCoro::Task<bool> saveThemeChoice(ThemeChoice choice);

// "/darkMode": follow the system, or one of the two manual looks.
class DarkModeController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page's binding")
    Q_PROPERTY(bool automatic READ automatic NOTIFY automaticChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    // [{label}]: the light and the dark choice.
    Q_PROPERTY(QVariantList manualOptions READ manualOptions CONSTANT)

public:
    DarkModeController();

    void onInit() override;

    [[nodiscard]] bool automatic() const { return m_automatic.value(); }
    [[nodiscard]] int selectedIndex() const { return m_selectedIndex.value(); }
    [[nodiscard]] QVariantList manualOptions() const;

    // On: follow the system. Off: keep the look now in force as the manual choice.
    QCoro::Task<> setAutomatic(bool value);
    QCoro::Task<> selectManual(int index);
    Q_INVOKABLE void automaticSwitched(bool value);
    Q_INVOKABLE void manualRowTapped(int index);

Q_SIGNALS:
    void automaticChanged();
    void selectedIndexChanged();

private:
    // The page's state from the application's choice.
    void showCurrentChoice();
    // A choice that could not be stored gives way to the one in force.
    QCoro::Task<> saveChoice(ThemeChoice choice);

    Reactive<bool> m_automatic;
    Reactive<int> m_selectedIndex;
    std::vector<ThemeChoice> m_manualOptions;
};

} // namespace app::settingspages
