/*
 * Keeps the tab index given at construction and sets the controller's name before the base class
 * initialises.
 */
#include "app/pages/locations/connectmodecontroller.h"

namespace app::locationpages {

ConnectModeController::ConnectModeController(int tabIndex, QObject *parent)
    : BasePageController(parent), m_tabIndex(tabIndex) {}

void ConnectModeController::onInit() {
    setName(QStringLiteral("select line"));
    BasePageController::onInit();
}

} // namespace app::locationpages
