/*
 * Feeds the settings tab: sign-in state, e-mail, company flag and unread mark are read live from
 * the shared session and user stores, and only the version text is kept here. The constructor
 * turns store changes into two signals that make the view read again. A tapped entry goes through
 * openEntry into the detached coroutine openMineEntry, which checks sign-in, then the connection,
 * opens the route and waits for it to close. The view reaches the controller through
 * MinePageBinding, which registers it on first use.
 */
#include "app/pages/account/minecontroller.h"

#include "app/api/backendapi.h"
#include "app/connection/connectionhooks.h"
#include "app/diagnostics/ticketunread.h"
#include "app/frame/appidentity.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"

#include <QQmlEngine>

namespace app::accountpages {

namespace {

// The state is held through a QPointer because the coroutine is detached: if the state is
// destroyed while the version is being read, the pointer turns null and the result is dropped.
QCoro::Task<> readVersion(QPointer<MineState> state) {
    const QString version = co_await appVersion();
    if (state)
        state->setVersion(version);
}

} // namespace

void MineState::setVersion(const QString &version) {
    if (version == m_version)
        return;
    m_version = version;
    Q_EMIT versionChanged();
}

// Three sources share sessionChanged because signedIn, email and companyEnabled all notify through
// it; a change in one makes the view read all three again. The unread mark has its own signal, so
// a ticket reply does not refresh the session properties.
MineController::MineController(QObject *parent)
    : BasePageController(parent), m_state(new MineState(this)) {
    SessionState &session = SessionState::instance();
    UserStore &store = UserStore::instance();
    session.signState().listen(this, [this](const SignState &) { Q_EMIT sessionChanged(); });
    store.currentAccount().listen(this, [this](const auto &) { Q_EMIT sessionChanged(); });
    store.companyConfig().listen(this, [this](const auto &) { Q_EMIT sessionChanged(); });
    session.hasUnreadTicketReply().listen(this, [this](bool) { Q_EMIT unreadChanged(); });
}

bool MineController::signedIn() const {
    return isSignedIn();
}

QString MineController::email() const {
    const auto &account = UserStore::instance().currentAccount().value();
    return account ? account->email().value_or(QString()) : QString();
}

// A missing configuration, a missing key and a value of another type all read as false. The type
// test must come before get<bool>(), which throws on a non-boolean, so a stored 1 or "true" gives
// false rather than an exception.
bool MineController::companyEnabled() const {
    const auto &config = UserStore::instance().companyConfig().value();
    if (!config)
        return false;
    const auto found = config->json().find("companyEnabled");
    return found != config->json().end() && found->is_boolean() && found->get<bool>();
}

bool MineController::hasUnreadTicketReply() const {
    return SessionState::instance().hasUnreadTicketReply().value();
}

void MineController::onInit() {
    setName(QStringLiteral("mine page"));
    BasePageController::onInit();
}

void MineController::onReady() {
    BasePageController::onReady();
    startDetached(readVersion(QPointer<MineState>(m_state)), QStringLiteral("appVersion"));
}

void MineController::openEntry(const QString &route, bool needsSignIn, bool needsDisconnected) {
    startDetached(openMineEntry(route, needsSignIn, needsDisconnected),
                  QStringLiteral("openMineEntry"));
}

void MineController::openAccountOrSignIn() {
    if (isSignedOut()) {
        connection::startWebSignIn();
        return;
    }
    openEntry(QString::fromLatin1(routes::account));
}

// The route is taken by value, since the coroutine can outlive the caller's string. The sign-in
// check comes first, so a signed-out user of an entry with both demands gets the browser sign-in,
// not the connection toast.
QCoro::Task<> openMineEntry(QString route, bool needsSignIn, bool needsDisconnected) {
    if (needsSignIn && isSignedOut()) {
        connection::startWebSignIn();
        co_return;
    }
    // Only a running connection stops the entry; the passing states do not.
    if (needsDisconnected && SessionState::instance().isConnected()) {
        DialogHelper::showToast(translateKey(QStringLiteral("pleaseStopConnect")));
        co_return;
    }
    co_await Navigator::instance().openRoute(std::move(route));
    // Asked again after the wait, because the user may have signed in or out while the page was
    // open.
    if (isSignedIn())
        startDetached(diagnostics::fetchTicketUnreadFlag(workTicketApi()),
                      QStringLiteral("fetchTicketUnreadFlag"));
}

void registerMineController() {
    ControllerRegistry::instance().registerLazily<MineController>(
        [] { return std::make_unique<MineController>(); });
}

MineController *mineController() {
    registerMineController();
    MineController *controller = ControllerRegistry::instance().find<MineController>();
    // A parentless QObject returned from an invokable method may otherwise be taken over and
    // garbage collected by the QML engine, while the registry still hands it out.
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

QObject *MinePageBinding::controller() const {
    return mineController();
}

} // namespace app::accountpages
