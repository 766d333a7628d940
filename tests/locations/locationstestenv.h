#pragma once

#include "tests/api/backendfixture.h"

#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/locations/locationhooks.h"

#include <QStringList>

#include "tests/fakes/awaittask.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace locationstest {

// What the services showed through the dialog service.
struct Shown {
    QStringList toasts;
    QList<app::NoticeDialogRequest> notices;
};

inline Shown &shown() {
    static Shown value;
    return value;
}

// The stand-in, the preference store and hooks that record what would be shown. Call from
// initTestCase.
inline void setUpServices() {
    (void)BackendFixture::instance();
    QCoro::waitFor(app::loadPreferenceStore());
    app::locations::locationHooks().showToast = [](const QString &text) {
        shown().toasts.append(text);
    };
    app::frameHooks().showNoticeDialog = [](app::NoticeDialogRequest request) {
        shown().notices.append(std::move(request));
    };
}

// A fresh start for one test: no preferences, nothing shown, signed out and disconnected.
inline void resetServices() {
    const nlohmann::ordered_json values = app::preferenceStore().values();
    for (auto it = values.begin(); it != values.end(); ++it)
        QCoro::waitFor(app::removeStoredKey(QString::fromStdString(it.key())));
    shown() = {};
    app::SessionState &session = app::SessionState::instance();
    session.connectionState() = app::ConnectionState(app::ConnectionState::disconnected);
    session.connectType() = app::ConnectType::smart;
    session.rulesReloadNeeded() = false;
    session.signState() = app::SignState::signOut();
    app::UserStore::instance().currentAccount() = std::nullopt;
    BackendFixture::instance().server().clearFaults();
    BackendFixture::instance().server().clearJournal();
    BackendFixture::instance().clearLog();
}

inline void signIn() {
    BackendFixture::instance().signInDemoAccount();
    app::SessionState::instance().signState() = app::SignState::signIn();
}

using fakes::awaitTask;

} // namespace locationstest
