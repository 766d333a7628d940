/*
 * Stands in for the push timers so that tests decide when a delay expires. The source hands out
 * handles as the code under test asks for timers, and keeps a shared entry for each; a test finds
 * an entry by its delay and fires it. Destroying a handle cancels its entry.
 */
#pragma once

#include "app/signedin/pushtimers.h"
#include "tests/fakes/awaittask.h"

#include <QList>

#include <chrono>
#include <functional>
#include <memory>

// Timers that run only when a test fires them; each remembers its delay.
class FakeTimers {
public:
    struct Entry {
        std::chrono::milliseconds delay;
        std::function<void()> action;
        bool live = true;
    };

    // The returned function captures this object, so the FakeTimers must outlive whoever holds the
    // source.
    [[nodiscard]] app::signedin::PushTimerSource source() {
        return [this](std::chrono::milliseconds delay, std::function<void()> action) {
            auto entry = std::make_shared<Entry>(Entry{delay, std::move(action)});
            m_entries.append(entry);
            return std::unique_ptr<app::signedin::PushTimer>(new Handle(entry));
        };
    }

    [[nodiscard]] QList<std::shared_ptr<Entry>> live() const {
        QList<std::shared_ptr<Entry>> result;
        for (const auto &entry : m_entries) {
            if (entry->live)
                result.append(entry);
        }
        return result;
    }

    // The newest live timer of that delay, or null.
    [[nodiscard]] std::shared_ptr<Entry> newest(std::chrono::milliseconds delay) const {
        for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
            if ((*it)->live && (*it)->delay == delay)
                return *it;
        }
        return nullptr;
    }

    // Runs the timer's action as its expiry would.
    static void fire(const std::shared_ptr<Entry> &entry) {
        if (!entry || !entry->live)
            return;
        // Marked dead before the action runs, so firing the same entry again from inside it does
        // nothing. The action is copied because it may destroy the handle or clear the list, and
        // with them the entry.
        entry->live = false;
        const std::function<void()> action = entry->action;
        action();
    }

    void clear() { m_entries.clear(); }

private:
    class Handle final : public app::signedin::PushTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
        ~Handle() override { m_entry->live = false; }

    private:
        std::shared_ptr<Entry> m_entry;
    };

    QList<std::shared_ptr<Entry>> m_entries;
};

namespace signedintest {

using fakes::awaitDone;

} // namespace signedintest
