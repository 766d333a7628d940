#pragma once

#include "app/frame/pagecontroller.h"

#include <QtQml/qqmlregistration.h>

namespace app::locationpages {

// The connect-mode page ("/connectMode"): the tab it opens on. The tabs have their own
// controllers, made with the page and released with it.
class ConnectModeController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the connect-mode page's binding")
    Q_PROPERTY(int tabIndex READ tabIndex CONSTANT)

public:
    // 1 (rules) while the current connect type is strategy, else 0 (location).
    explicit ConnectModeController(int tabIndex, QObject *parent = nullptr);

    void onInit() override;

    [[nodiscard]] int tabIndex() const { return m_tabIndex; }

private:
    int m_tabIndex;
};

} // namespace app::locationpages
