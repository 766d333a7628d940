#pragma once

#include "app/api/apiresult.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace app {
class BasePageController;
}

namespace app::signedin {

// The services a signed-in session starts that live in other modules; each is filled once at
// start-up and an unset one is skipped.
struct SignedInServiceHooks {
    // checkForUpdates of the updater, with inBackground set.
    std::function<QCoro::Task<>(bool inBackground)> checkForUpdates;
    // loadExitLocations with its force flag: the cached list dropped and fetched anew.
    std::function<QCoro::Task<>()> refreshExitLocations;
};

[[nodiscard]] SignedInServiceHooks &signedInServiceHooks();

// Loads the client init data, then starts the update check, the push channel and a fresh
// exit-location list without waiting for them. Runs once per sign-in and again whenever the home
// page becomes ready while signed in; nothing while signed out. A start whose sign-in has ended
// while it waited, or that a later start has overtaken, drops what it fetched and starts nothing.
// `page` is the caller and may be null.
QCoro::Task<> startSignedInServices(BasePageController *page = nullptr);

// Fills companyConfig of the user store from the backend, or clears it and shows the failure's
// message as a toast; an answer that comes after a sign-out changes nothing.
QCoro::Task<> loadClientInitData();

// The init-data request with the client's identity.
QCoro::Task<ApiResult> postClientInit(QString appVersion, QString deviceCode, QString deviceName,
                                      QString deviceOsLabel);

} // namespace app::signedin
