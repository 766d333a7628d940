/*
 * Opens two modal account dialogs through the frame's dialog layer: the first returns an id and
 * leaves the answer to the caller's callbacks, the second handles its one button here.
 */
#include "app/pages/account/accountviews.h"

#include "app/frame/appcontext.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/windowshell.h"

namespace app::accountpages {

namespace {

const QUrl
    welcomeView(QStringLiteral("qrc:/qt/qml/App/Pages/Account/qml/WelcomeAgreementPage.qml"));
const QUrl
    regionView(QStringLiteral("qrc:/qt/qml/App/Pages/Account/qml/UnavailableRegionDialog.qml"));

} // namespace

int showWelcomeAgreement(account::WelcomeAgreementActions actions) {
    DialogOptions options;
    options.kind = QStringLiteral("custom");
    options.source = welcomeView;
    options.tag = QString::fromLatin1(account::welcomeDialogTag);
    options.fullWindow = true;
    options.closesOnBack = false;
    options.closesOnScrimTap = false;
    options.properties.insert(QStringLiteral("displayName"),
                              AppContext::instance().config().displayName);
    // Only the position in the list tells the two callbacks apart, agree first and close second,
    // so the order must not change without the view.
    options.buttons = {std::move(actions.onAgree), std::move(actions.onClose)};
    return DialogService::instance().showDialog(std::move(options));
}

void showUnavailableRegionDialog() {
    DialogHelper::BlockingDialog dialog;
    dialog.view = regionView;
    dialog.closesOnBack = false;
    dialog.closesOnScrimTap = false;
    // The callback is no coroutine and cannot await quitApp(), so it starts it as a detached task.
    dialog.buttons = {[] { startDetached(quitApp(), QStringLiteral("quitApp")); }};
    DialogHelper::showBlockingDialog(std::move(dialog));
}

} // namespace app::accountpages
