#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace app {

class MainController;
class SessionState;

// What the offline notice and other callers hand to the dialog service.
struct NoticeDialogRequest {
    QString content;
    QString title = QStringLiteral("Notice");
    std::optional<QString> tag;
    bool dismissible = true;
    std::optional<QString> buttonText;
    // Runs after the dialog's button has closed the dialog.
    std::function<void()> onConfirm;
};

// A locale's language code and country code ("en", "US"); the country is empty when the locale
// names none.
struct AppLocaleCodes {
    QString language;
    QString country;
};

// The frame's calls into layers above it. Each later layer registers its implementation here at
// start-up; an unregistered hook does nothing (a text lookup answers the key itself).
struct FrameHooks {
    // Start-up steps served by the network core: the native channels and the service set-up
    // (which swallows its own failures).
    std::function<void()> registerNativeChannels;
    std::function<QCoro::Task<>()> windowsInit;
    // The push channel's start-up step, awaited after the window set-up.
    std::function<QCoro::Task<>()> pushChannelInit;
    // The session clean-up after a sign-out; started detached by the sign-state listener.
    std::function<QCoro::Task<>(SessionState &)> signOutCleanup;
    // The dialog service's one-button notice.
    std::function<void(NoticeDialogRequest)> showNoticeDialog;
    // The current language's text for a translation key.
    std::function<QString(const QString &key)> translate;
    // The application locale's name ("en_US", "zh_Hant_TW") as the locale choice resolves it at
    // start-up; none registered means en_US.
    std::function<QString()> resolveAppLocale;
    // The locale the texts are shown in now, as it changes with the user's choice; none
    // registered means en_US.
    std::function<AppLocaleCodes()> currentLocaleCodes;
    // The root view's start, before the navigation stack is built: the relative-time texts.
    std::function<void()> rootViewStart;
    // The features' work in the main page's start hook (before the base) and ready hook (before
    // its open line).
    std::function<void(MainController &)> mainPageStart;
    std::function<void(MainController &)> mainPageReady;
    // The settings tab became selected while signed in: refresh the account and unread flag.
    std::function<void()> settingsTabOpened;
    // The core stop that quitting starts while connected; nobody waits for it.
    std::function<QCoro::Task<>()> stopCore;
    // The authorities the request pipeline trusts (the system's and extraCaCertificates), which
    // the views' network images trust too; none registered means the system's alone.
    std::function<QList<QSslCertificate>()> trustedAuthorities;
};

// The process's hooks.
FrameHooks &frameHooks();

// The translated text of `key` through the registered lookup, or the key when none is registered.
[[nodiscard]] QString translateKey(const QString &key);

// The current locale through the registered hook; en_US when none is registered.
[[nodiscard]] AppLocaleCodes currentLocaleCodes();

} // namespace app
