#pragma once

#include "app/api/backendapi.h"

#include <qcoro/qcorotask.h>

namespace app {
class SessionState;
}

namespace app::diagnostics {

// Asks the backend whether support answered one of the user's tickets and stores the answer in the
// session's unread-ticket flag; any failure clears the flag. Never throws and shows nothing.
// Overlapping fetches each store their own answer, the last to finish wins.
QCoro::Task<> fetchTicketUnreadFlag(WorkTicketApi api);
QCoro::Task<> fetchTicketUnreadFlag(WorkTicketApi api, SessionState *state);

// The flag a reply of the unread query stands for: its data's flag after a success whose body is
// an object, false otherwise.
[[nodiscard]] bool ticketUnreadFlagOf(const ApiResult &result);

} // namespace app::diagnostics
