/*
 * Keeps the stack of open routes and turns each change into signals for the view. Opening a route
 * builds its controllers and page, pushes an entry and leaves the opener waiting on that entry's
 * completion. Leaving a route takes the entry off the stack first, then removes its controllers
 * and wakes the opener with the result. The registry's begin and end calls bracket every build,
 * and route ids tie together stack entries, views and controllers.
 */
#include "app/frame/navigator.h"

#include "app/frame/applogger.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/routenames.h"

#include <QQmlEngine>

#include <qcoro/qcorosignal.h>

namespace app {

// Tells the opener of a route the value the route was popped with.
class RouteCompletion : public QObject {
    Q_OBJECT
public:
    // Lets an opener that has not begun waiting yet see that the signal was already emitted.
    bool finished = false;
    QVariant result;
Q_SIGNALS:
    void done(const QVariant &result);
};

Navigator::Navigator() = default;

Navigator::~Navigator() = default;

Navigator &Navigator::instance() {
    // Created on first use and never deleted. C++ ownership keeps a QML engine from deleting the
    // object that create() hands to it.
    static Navigator *navigator = [] {
        auto *created = new Navigator;
        QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
        return created;
    }();
    return *navigator;
}

Navigator *Navigator::create(QQmlEngine *, QJSEngine *) {
    return &instance();
}

void Navigator::addRoute(RouteEntry entry) {
    for (auto &existing : m_routes) {
        if (existing.name == entry.name) {
            existing = std::move(entry);
            return;
        }
    }
    m_routes.push_back(std::move(entry));
}

bool Navigator::hasRoute(const QString &name) const {
    return routeEntry(name) != nullptr;
}

// The pointer refers into m_routes, so an addRoute call that grows the vector can invalidate it.
const RouteEntry *Navigator::routeEntry(const QString &name) const {
    for (const auto &entry : m_routes) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

QString Navigator::currentRouteName() const {
    return m_stack.empty() ? QString() : m_stack.back().info.name;
}

std::vector<RouteInfo> Navigator::routes() const {
    std::vector<RouteInfo> infos;
    for (const auto &entry : m_stack)
        infos.push_back(entry.info);
    return infos;
}

QVariant Navigator::routeArguments() const {
    return m_stack.empty() ? QVariant() : m_stack.back().info.arguments;
}

// The caller pushes the entry only after this returns, so during the build currentRouteName() and
// depth() do not yet include the new route.
Navigator::StackEntry Navigator::build(const RouteEntry &route, const QVariant &arguments,
                                       const std::function<void()> &before, bool replace) {
    StackEntry entry;
    entry.info = RouteInfo{m_nextRouteId++, route.name, arguments};
    entry.completion = std::make_shared<RouteCompletion>();
    auto &registry = ControllerRegistry::instance();
    // Must precede the bindings and the signal, so that controllers made by either are tied to
    // this route's id and arguments.
    registry.beginRouteBuild(entry.info.id, arguments);
    if (before)
        before();
    if (route.binding)
        route.binding();
    // The factory runs after the binding because it looks up the controller the binding
    // registered. A route without a factory gets an empty property map.
    const QVariantMap properties = route.pageFactory ? route.pageFactory() : QVariantMap();
    if (replace)
        Q_EMIT routeReplaced(entry.info.id, route.page, properties);
    else
        Q_EMIT routePushed(entry.info.id, route.page, properties);
    registry.endRouteBuild();
    return entry;
}

void Navigator::finish(StackEntry entry, const QVariant &result) {
    // Stays null when no view was attached or the view is already destroyed; the controllers are
    // removed either way.
    QPointer<QObject> page;
    if (const auto it = m_pages.find(entry.info.id); it != m_pages.end()) {
        page = it->second;
        m_pages.erase(it);
    }
    ControllerRegistry::instance().removeRoute(entry.info.id, page.data());
    // The flag and result are set before the signal, since the opener reads the result from this
    // object when it resumes.
    entry.completion->finished = true;
    entry.completion->result = result;
    Q_EMIT entry.completion->done(result);
}

void Navigator::start(const QString &name, const std::function<void()> &initialBinding) {
    const RouteEntry *route = routeEntry(name);
    if (!route || !m_stack.empty())
        return;
    m_stack.push_back(build(*route, {}, initialBinding, false));
    Q_EMIT stackChanged();
}

QCoro::Task<QVariant> Navigator::openRoute(QString name, QVariant arguments) {
    if (currentRouteName() == name)
        co_return QVariant();
    const RouteEntry *route = routeEntry(name);
    if (!route) {
        writeInfoLog(QStringLiteral("openRoute: no page for ") + name);
        co_return QVariant();
    }
    // The entry is copied: a binding may add routes while it runs.
    const RouteEntry copy = *route;
    m_stack.push_back(build(copy, arguments, {}, false));
    // This copy keeps the completion alive after finish() has dropped the stack entry that also
    // held it.
    const std::shared_ptr<RouteCompletion> completion = m_stack.back().completion;
    Q_EMIT stackChanged();
    // A handler of the signals above may already have popped the route; waiting then would never
    // end, because done is emitted only once.
    if (!completion->finished)
        co_await qCoro(completion.get(), &RouteCompletion::done);
    co_return completion->result;
}

void Navigator::open(const QString &name, const QVariant &arguments) {
    // The lambda captures nothing and takes its values as parameters, because parameters are
    // copied into the coroutine's frame while captures would die with the lambda.
    [](Navigator *navigator, QString name, QVariant arguments) -> QCoro::Task<> {
        co_await navigator->openRoute(std::move(name), std::move(arguments));
    }(this, name, arguments);
}

void Navigator::replaceRoute(const QString &name, const QVariant &arguments) {
    if (currentRouteName() == name)
        return;
    const RouteEntry *route = routeEntry(name);
    if (!route) {
        writeInfoLog(QStringLiteral("replaceRoute: no page for ") + name);
        return;
    }
    const RouteEntry copy = *route;
    if (m_stack.empty()) {
        m_stack.push_back(build(copy, arguments, {}, false));
        Q_EMIT stackChanged();
        return;
    }
    // The old entry leaves the stack but is finished only after the new route is built, so its
    // controllers still exist while the new binding runs. Its opener receives an empty value.
    StackEntry replaced = std::move(m_stack.back());
    m_stack.pop_back();
    m_stack.push_back(build(copy, arguments, {}, true));
    finish(std::move(replaced), QVariant());
    Q_EMIT stackChanged();
}

void Navigator::popUntilRoute(const std::function<bool(const RouteInfo &)> &predicate) {
    std::vector<StackEntry> popped;
    // With main, A and B on the stack and a predicate that matches only main, B and then A are
    // popped; the loop stops at size 1 without testing main.
    while (m_stack.size() > 1 && !predicate(m_stack.back().info)) {
        popped.push_back(std::move(m_stack.back()));
        m_stack.pop_back();
    }
    if (popped.empty())
        return;
    // The view gets one signal with the final depth, and every entry is off the stack before the
    // first opener wakes.
    Q_EMIT routesPopped(depth());
    for (auto &entry : popped)
        finish(std::move(entry), QVariant());
    Q_EMIT stackChanged();
}

void Navigator::goBack(const QVariant &result) {
    if (!canPop())
        return;
    StackEntry top = std::move(m_stack.back());
    m_stack.pop_back();
    Q_EMIT routesPopped(depth());
    finish(std::move(top), result);
    Q_EMIT stackChanged();
}

void Navigator::backAction() {
    if (!m_stack.empty()) {
        const auto page = m_pages.find(m_stack.back().info.id);
        QObject *view = page != m_pages.end() ? page->second.data() : nullptr;
        // Checking the method list first avoids a failed invoke on views without this function. A
        // QML function returns its value as a QVariant.
        if (view && view->metaObject()->indexOfMethod("backAction()") >= 0) {
            QVariant handled;
            if (QMetaObject::invokeMethod(view, "backAction", Q_RETURN_ARG(QVariant, handled)) &&
                handled.toBool())
                return;
        }
    }
    goBack();
}

QObject *Navigator::findController(const QString &typeName) {
    QObject *controller = ControllerRegistry::instance().findByName(typeName);
    // An object without a parent that an invokable returns to QML would otherwise belong to the
    // JavaScript engine, which could garbage-collect it.
    if (controller)
        QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    else
        qWarning("Navigator: no controller %s is registered", qPrintable(typeName));
    return controller;
}

void Navigator::attachPage(int routeId, QObject *page) {
    m_pages[routeId] = page;
}

void Navigator::reset() {
    // The stack is emptied before any opener wakes, and routes finish from the top down. The route
    // table and the id counter are kept, so ids are not reused.
    std::vector<StackEntry> popped = std::move(m_stack);
    m_stack.clear();
    if (!popped.empty())
        Q_EMIT routesPopped(0);
    for (auto it = popped.rbegin(); it != popped.rend(); ++it)
        finish(std::move(*it), QVariant());
    Q_EMIT stackChanged();
}

void goBack(const QVariant &result) {
    Navigator::instance().goBack(result);
}

bool isMainRoute(const RouteInfo &route) {
    return route.name == QLatin1String(routes::main);
}

} // namespace app

#include "navigator.moc"
