/*
 * Replaces real timers with a simulated clock that starts at zero and moves only in advance().
 * start() files a shared entry and returns a handle to the same entry; destroying the handle
 * clears its active flag, and advance() sweeps such entries out before it picks the next one due.
 */
#pragma once

#include "app/connection/connectiontimers.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace fakes {

// Timers that run only when the test moves time on.
class ManualTimers final : public app::connection::TimerSource {
public:
    struct Entry {
        std::chrono::milliseconds due;
        std::chrono::milliseconds interval;
        bool repeating;
        bool active = true;
        std::function<void()> action;
    };

    std::unique_ptr<app::connection::TimerHandle> start(std::chrono::milliseconds interval,
                                                        bool repeating,
                                                        std::function<void()> action) override {
        auto entry = std::make_shared<Entry>(
            Entry{m_now + interval, interval, repeating, true, std::move(action)});
        m_entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    // Fires every timer due up to now + `by`, in time order, each at its own moment.
    void advance(std::chrono::milliseconds by) {
        const auto target = m_now + by;
        while (true) {
            // Done on each pass, so a timer cancelled by the last action, or a one-shot that has
            // fired, cannot fire again.
            std::erase_if(m_entries, [](const auto &entry) { return !entry->active; });
            auto next =
                std::min_element(m_entries.begin(), m_entries.end(),
                                 [](const auto &a, const auto &b) { return a->due < b->due; });
            if (next == m_entries.end() || (*next)->due > target)
                break;
            // The copy outlives changes to m_entries: an action that starts a timer may reallocate
            // the vector and invalidate `next`.
            const auto entry = *next;
            m_now = entry->due;
            // Rescheduled from the due time before the action runs, so nothing drifts: with a 100
            // ms interval, advance(250) from zero fires at 100 and 200, then leaves the clock at
            // 250.
            if (entry->repeating)
                entry->due += entry->interval;
            else
                entry->active = false;
            const auto action = entry->action;
            action();
            // What the action started runs before the clock moves on.
            QCoreApplication::processEvents();
        }
        m_now = target;
    }
    [[nodiscard]] std::chrono::milliseconds now() const { return m_now; }
    [[nodiscard]] int pending() const {
        return int(std::count_if(m_entries.begin(), m_entries.end(),
                                 [](const auto &entry) { return entry->active; }));
    }

private:
    struct Handle final : app::connection::TimerHandle {
        explicit Handle(std::shared_ptr<Entry> entry) : entry(std::move(entry)) {}
        ~Handle() override { entry->active = false; }
        std::shared_ptr<Entry> entry;
    };
    std::chrono::milliseconds m_now{0};
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace fakes
