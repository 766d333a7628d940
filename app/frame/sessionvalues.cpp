/*
 * Turns a connection state into the word used for it in the log.
 */
#include "app/frame/sessionvalues.h"

namespace app {

QString ConnectionState::logName() const {
    switch (m_state) {
    case disconnected:
        return QStringLiteral("disconnect");
    case connecting:
        return QStringLiteral("connecting");
    case connected:
        return QStringLiteral("connected");
    case disconnecting:
        return QStringLiteral("disconnecting");
    case reloading:
        return QStringLiteral("reloading");
    }
    // The constructor accepts any int, so an unlisted state such as 7 is logged as "7".
    return QString::number(m_state);
}

} // namespace app
