#pragma once

#include "engine/methodchannel.h"

#include <QString>
#include <QVariant>

namespace host {

// Sends an event from a plug-in to the application; nobody waits for it and a missing listener
// on the application's side is not an error.
void sendEvent(const QString &channel, const QString &method, QVariant arguments = {});

// Throws the argument error of a method call.
[[noreturn]] void throwBadArguments(const QString &channel, const engine::MethodCall &call,
                                    const QString &what);

} // namespace host
