#pragma once

#include "engine/methodchannel.h"

#include <QString>
#include <QUrl>
#include <QVariant>

namespace host {

// Sends an event from a plug-in to the application; nobody waits for it and a missing listener
// on the application's side is not an error.
void sendEvent(const QString &channel, const QString &method, QVariant arguments = {});

// Throws the argument error of a method call.
[[noreturn]] void throwBadArguments(const QString &channel, const engine::MethodCall &call,
                                    const QString &what);

// Whether the URL launcher opens `url`: only links a person opens, web pages and mail addresses.
// Anything else (files, custom schemes) could make the system run a program.
[[nodiscard]] bool isLaunchableUrl(const QUrl &url);
// Opens a launchable `url` in the user's browser or mail program; false when it is not launchable
// or the system could not open it.
bool launchUrl(const QUrl &url);

} // namespace host
