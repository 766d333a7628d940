#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace app {

template <typename T> class Reactive;

// Keeps one listener of a Reactive registered; destroying or cancelling it unregisters the
// listener. It may outlive the value it listens to.
class ReactiveSubscription {
public:
    ReactiveSubscription() = default;
    ReactiveSubscription(const ReactiveSubscription &) = delete;
    ReactiveSubscription &operator=(const ReactiveSubscription &) = delete;
    ReactiveSubscription(ReactiveSubscription &&other) noexcept
        : m_cancel(std::exchange(other.m_cancel, {})) {}
    ReactiveSubscription &operator=(ReactiveSubscription &&other) noexcept {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    ~ReactiveSubscription() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(m_cancel, {}))
            cancel();
    }
    // Leaves the listener registered for the life of the value.
    void release() { m_cancel = {}; }

private:
    template <typename T> friend class Reactive;
    explicit ReactiveSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    std::function<void()> m_cancel;
};

// An observable value. An assignment notifies the listeners when the new value differs from the
// current one, and always on the first assignment after creation, so that whoever sets the value
// first is heard even when it sets the creation value. The creation value notifies nobody.
// Listeners run synchronously inside the assignment; a listener's own assignments notify their
// listeners before it continues.
template <typename T> class Reactive {
public:
    using Listener = std::function<void(const T &)>;

    explicit Reactive(T initial = T()) : m_state(std::make_shared<State>(std::move(initial))) {}
    Reactive(const Reactive &) = delete;
    Reactive &operator=(const Reactive &) = delete;

    [[nodiscard]] const T &value() const { return m_state->value; }
    [[nodiscard]] const T &operator()() const { return m_state->value; }

    void set(T value) {
        State &state = *m_state;
        if (state.disposed)
            return;
        if (state.assigned && state.value == value)
            return;
        state.assigned = true;
        state.value = std::move(value);
        notify();
    }
    Reactive &operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Changes the value in place without telling anyone (a token refresh that observers need not
    // see).
    template <typename F> void editSilently(F &&edit) {
        if (!m_state->disposed)
            edit(m_state->value);
    }

    // Tells every listener the current value again, equal or not.
    void refresh() {
        if (m_state->disposed)
            return;
        m_state->assigned = true;
        notify();
    }

    [[nodiscard]] ReactiveSubscription listen(Listener listener) {
        auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
        m_state->entries.push_back(entry);
        std::weak_ptr<State> weakState = m_state;
        return ReactiveSubscription([weakState, weak = std::weak_ptr<Entry>(entry)] {
            const auto state = weakState.lock();
            const auto entry = weak.lock();
            if (!state || !entry)
                return;
            entry->active = false;
            std::erase(state->entries, entry);
        });
    }

    // A listener that lives as long as `context`: it is removed when the context is destroyed,
    // so a page's controllers leave nothing behind in the process-wide values they observe.
    template <typename F> void listen(const QObject *context, F &&listener) {
        if (!context)
            return;
        QPointer<const QObject> guard(context);
        auto subscription = std::make_shared<ReactiveSubscription>(
            listen([guard, listener = std::forward<F>(listener)](const T &value) {
                if (guard)
                    listener(value);
            }));
        // The connection goes with its sender, the context; the subscription holds the value
        // weakly, so it may outlive the value too.
        QObject::connect(context, &QObject::destroyed, [subscription] { subscription->cancel(); });
    }

    // After disposal the value ignores assignments and notifies nobody.
    void dispose() {
        m_state->disposed = true;
        for (const auto &entry : m_state->entries)
            entry->active = false;
        m_state->entries.clear();
    }
    [[nodiscard]] bool isDisposed() const { return m_state->disposed; }

private:
    struct Entry {
        Listener listener;
        bool active;
    };
    struct State {
        explicit State(T initial) : value(std::move(initial)) {}
        T value;
        bool assigned = false;
        bool disposed = false;
        std::vector<std::shared_ptr<Entry>> entries;
    };

    void notify() {
        // Listeners may register, cancel or assign while we iterate; each is told the value of the
        // assignment that notifies it, as a copy that a nested assignment cannot change under it.
        const auto state = m_state;
        const auto entries = state->entries;
        const T notified = state->value;
        for (const auto &entry : entries) {
            if (entry->active && !state->disposed)
                entry->listener(notified);
        }
    }

    std::shared_ptr<State> m_state;
};

// True while the flag's value is false.
[[nodiscard]] inline bool isFlagUnset(const Reactive<bool> &flag) {
    return !flag.value();
}

} // namespace app
