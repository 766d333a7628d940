#pragma once

#include "app/frame/pagecontroller.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace app {

// The controllers of the pages, one per type, created at their first lookup. In the full
// management mode every controller belongs to a route: the route being built when it was
// created (or registered), and it is removed when that route leaves the navigation stack.
class ControllerRegistry {
public:
    using Factory = std::function<std::unique_ptr<PageController>()>;
    // No route: controllers registered outside a route build live until deleted.
    static constexpr int noRoute = -1;

    static ControllerRegistry &instance();

    // An existing registration that is not being removed is kept; the new factory is dropped.
    template <typename T> void registerLazily(std::function<std::unique_ptr<T>()> factory) {
        registerFactory(&T::staticMetaObject,
                        [factory = std::move(factory)]() -> std::unique_ptr<PageController> {
                            return factory();
                        });
    }
    // Registers a constructed controller with the same rule, then answers the registered one
    // (a page that built its own controller while one is registered works with that one).
    template <typename T> T *registerInstance(std::unique_ptr<T> controller) {
        return static_cast<T *>(registerObject(&T::staticMetaObject, std::move(controller)));
    }
    // The registered controller, created (and started) at the first lookup. Looking up a type
    // that is not registered is a fault of the caller.
    template <typename T> T *find() { return static_cast<T *>(find(&T::staticMetaObject)); }
    template <typename T> [[nodiscard]] bool isRegistered() const {
        return isRegistered(&T::staticMetaObject);
    }
    // Runs the controller's close hook and forgets its registration, factory included.
    template <typename T> void deleteController() { deleteController(&T::staticMetaObject); }

    PageController *find(const QMetaObject *type);
    // By the class name with or without its namespace ("MainController"); null when none.
    PageController *findByName(const QString &typeName);
    [[nodiscard]] bool isRegistered(const QMetaObject *type) const;
    [[nodiscard]] bool isCreated(const QMetaObject *type) const;
    void deleteController(const QMetaObject *type);

    // The route whose build is running; controllers created meanwhile belong to it and see its
    // arguments.
    void beginRouteBuild(int routeId, QVariant arguments);
    void endRouteBuild();
    [[nodiscard]] int buildingRoute() const { return m_buildingRoute; }
    // Removes every controller of the route (close hooks in creation order). The objects are
    // destroyed once `keepAliveUntilGone` is (the page still showing them while it leaves), or
    // from the event loop when it is null.
    void removeRoute(int routeId, QObject *keepAliveUntilGone = nullptr);

    // Closes and forgets everything (the process ending, tests).
    void clear();

private:
    struct Entry {
        const QMetaObject *type;
        Factory factory;
        std::unique_ptr<PageController> controller;
        int ownerRoute = noRoute;
        bool removing = false;
        quint64 createdOrder = 0;
    };

    void registerFactory(const QMetaObject *type, Factory factory);
    PageController *registerObject(const QMetaObject *type,
                                   std::unique_ptr<PageController> controller);
    Entry *entry(const QMetaObject *type) const;
    void start(Entry &entry);
    void close(std::vector<std::unique_ptr<Entry>> removed, QObject *keepAliveUntilGone);

    std::vector<std::unique_ptr<Entry>> m_entries;
    int m_buildingRoute = noRoute;
    QVariant m_buildingArguments;
    quint64 m_nextOrder = 1;
};

} // namespace app
