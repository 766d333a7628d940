#include "app/diagnostics/ticketunread.h"

#include "app/frame/sessionstate.h"

namespace app::diagnostics {

bool ticketUnreadFlagOf(const ApiResult &result) {
    if (!result.isSuccess() || !result.data || !result.data->is_object())
        return false;
    try {
        const UnreadStateEnvelope envelope = unreadStateEnvelopeFromJson(*result.data);
        const auto &data = envelope.data.optional();
        if (!data)
            return false;
        return data->flag.optional().value_or(false);
    } catch (const std::exception &) {
        // A reply of another shape says nothing about unread answers.
        return false;
    }
}

QCoro::Task<> fetchTicketUnreadFlag(WorkTicketApi api) {
    co_await fetchTicketUnreadFlag(std::move(api), &SessionState::instance());
}

QCoro::Task<> fetchTicketUnreadFlag(WorkTicketApi api, SessionState *state) {
    bool flag = false;
    try {
        const ApiResult result = co_await api.unreadState();
        flag = ticketUnreadFlagOf(result);
    } catch (const std::exception &) {
        flag = false;
    }
    state->hasUnreadTicketReply() = flag;
}

} // namespace app::diagnostics
