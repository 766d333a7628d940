#pragma once

#include "app/account/accounthooks.h"

namespace app::accountpages {

// The welcome agreement over the whole window, tagged welcomeDialogTag: the back key and taps
// outside do nothing, only its agree button and close icon end it. Answers the dialog's id.
int showWelcomeAgreement(account::WelcomeAgreementActions actions);

// The backend refused the user's country. Neither the back key nor a tap outside closes it; its
// button quits the application, stopping a running core first.
void showUnavailableRegionDialog();

} // namespace app::accountpages
