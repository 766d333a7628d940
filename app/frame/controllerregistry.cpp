/*
 * Keeps at most one active entry per controller type and ties it to the route being built.
 * Controllers come ready-made or from a factory on first lookup, and both ways pass through
 * start(); removal by type, by route or of everything ends in close(). Removed entries leave the
 * list before any close hook runs, so a hook that calls back finds the registry without them.
 */
#include "app/frame/controllerregistry.h"

#include <QQmlEngine>
#include <QTimer>

#include <algorithm>

namespace app {

ControllerRegistry &ControllerRegistry::instance() {
    static ControllerRegistry registry;
    return registry;
}

ControllerRegistry::Entry *ControllerRegistry::entry(const QMetaObject *type) const {
    for (const auto &e : m_entries) {
        if (e->type == type && !e->removing)
            return e.get();
    }
    return nullptr;
}

bool ControllerRegistry::isRegistered(const QMetaObject *type) const {
    return entry(type) != nullptr;
}

bool ControllerRegistry::isCreated(const QMetaObject *type) const {
    const Entry *e = entry(type);
    return e && e->controller;
}

void ControllerRegistry::registerFactory(const QMetaObject *type, Factory factory) {
    // The first registration wins, even if its controller has not been created yet.
    if (entry(type))
        return;
    auto e = std::make_unique<Entry>();
    e->type = type;
    e->factory = std::move(factory);
    e->ownerRoute = m_buildingRoute;
    m_entries.push_back(std::move(e));
}

// If the type is already registered, the controller passed in is destroyed on return and the
// caller gets the registered one.
PageController *ControllerRegistry::registerObject(const QMetaObject *type,
                                                   std::unique_ptr<PageController> controller) {
    if (!entry(type)) {
        auto e = std::make_unique<Entry>();
        e->type = type;
        e->ownerRoute = m_buildingRoute;
        e->controller = std::move(controller);
        // The list holds pointers, so this reference survives even if onInit registers more types
        // and the vector grows.
        Entry &added = *e;
        m_entries.push_back(std::move(e));
        start(added);
    }
    return find(type);
}

void ControllerRegistry::start(Entry &e) {
    // The registry owns its controllers: a view that receives one from any call must not let the
    // QML engine collect it (the registry would later delete it a second time).
    QQmlEngine::setObjectOwnership(e.controller.get(), QQmlEngine::CppOwnership);
    e.createdOrder = m_nextOrder++;
    // The route that first needs a controller takes it over. One registered under route 3 but
    // first looked up while route 5 is built goes away with route 5; outside a build the
    // registered owner stays.
    if (m_buildingRoute != noRoute) {
        e.ownerRoute = m_buildingRoute;
        e.controller->m_routeArguments = m_buildingArguments;
    }
    runControllerHook(*e.controller, "start", &PageController::onInit);
}

PageController *ControllerRegistry::find(const QMetaObject *type) {
    Entry *e = entry(type);
    if (!e)
        qFatal("ControllerRegistry: %s is not registered", type->className());
    if (!e->controller) {
        // Stored before start() runs onInit, so a hook that looks up its own type gets this object
        // instead of building a second.
        e->controller = e->factory();
        start(*e);
    }
    return e->controller.get();
}

PageController *ControllerRegistry::findByName(const QString &typeName) {
    for (const auto &e : m_entries) {
        if (e->removing)
            continue;
        const QString name = QString::fromLatin1(e->type->className());
        // "HomePage" matches "app::HomePage" but not "app::MyHomePage". The earliest registered
        // match is taken, and find() creates its controller if needed.
        if (name == typeName || name.endsWith(QStringLiteral("::") + typeName))
            return find(e->type);
    }
    return nullptr;
}

void ControllerRegistry::deleteController(const QMetaObject *type) {
    std::vector<std::unique_ptr<Entry>> removed;
    for (auto &e : m_entries) {
        if (e->type == type && !e->removing) {
            e->removing = true;
            removed.push_back(std::move(e));
        }
    }
    // The moved-out slots are null and must go before close(), because its hooks may search the
    // list and entry() dereferences every slot.
    std::erase(m_entries, nullptr);
    close(std::move(removed), nullptr);
}

void ControllerRegistry::beginRouteBuild(int routeId, QVariant arguments) {
    // There is one slot, not a stack: a second begin replaces the first, and endRouteBuild clears
    // it.
    m_buildingRoute = routeId;
    m_buildingArguments = std::move(arguments);
}

void ControllerRegistry::endRouteBuild() {
    m_buildingRoute = noRoute;
    m_buildingArguments = QVariant();
}

void ControllerRegistry::removeRoute(int routeId, QObject *keepAliveUntilGone) {
    // noRoute marks entries registered outside a build; without this check they would all be
    // removed.
    if (routeId == noRoute)
        return;
    std::vector<std::unique_ptr<Entry>> removed;
    for (auto &e : m_entries) {
        if (e->ownerRoute == routeId && !e->removing) {
            e->removing = true;
            removed.push_back(std::move(e));
        }
    }
    std::erase(m_entries, nullptr);
    // Close hooks run in order of creation, which can differ from registration order for
    // factory-made controllers.
    std::ranges::sort(removed, {}, &Entry::createdOrder);
    close(std::move(removed), keepAliveUntilGone);
}

void ControllerRegistry::close(std::vector<std::unique_ptr<Entry>> removed,
                               QObject *keepAliveUntilGone) {
    for (auto &e : removed) {
        // Released from the entry because deletion is left to deleteLater; entries whose
        // controller was never created have nothing to close.
        PageController *controller = e->controller.release();
        if (!controller)
            continue;
        // Closed before its hook runs, so nothing the hook triggers reaches the controller's
        // ready hook or a resumed coroutine.
        controller->m_closed = true;
        runControllerHook(*controller, "close", &PageController::onClose);
        // A page in its exit transition still shows the controller's values.
        if (keepAliveUntilGone)
            QObject::connect(keepAliveUntilGone, &QObject::destroyed, controller,
                             &QObject::deleteLater);
        else
            controller->deleteLater();
    }
}

void ControllerRegistry::clear() {
    std::vector<std::unique_ptr<Entry>> removed;
    for (auto &e : m_entries) {
        e->removing = true;
        removed.push_back(std::move(e));
    }
    m_entries.clear();
    std::ranges::sort(removed, {}, &Entry::createdOrder);
    close(std::move(removed), nullptr);
}

} // namespace app
