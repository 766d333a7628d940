#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace app {

// One named screen: the binding registers the page's controller, the page factory looks it up
// and answers the page's initial properties (its controller, its state), and `page` is the view.
struct RouteEntry {
    QString name;
    std::function<void()> binding;
    std::function<QVariantMap()> pageFactory;
    QUrl page;
};

// A route on the navigation stack.
struct RouteInfo {
    int id = 0;
    QString name;
    QVariant arguments;
};

class RouteCompletion;

// The stack of named routes. QML shows it in one StackView that follows the signals; the
// controllers of a route are removed from the registry when the route leaves the stack.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString currentRouteName READ currentRouteName NOTIFY stackChanged)
    Q_PROPERTY(int depth READ depth NOTIFY stackChanged)

public:
    ~Navigator() override;

    static Navigator &instance();
    static Navigator *create(QQmlEngine *, QJSEngine *);

    // A later entry with the same name replaces the earlier one.
    void addRoute(RouteEntry entry);
    [[nodiscard]] bool hasRoute(const QString &name) const;

    // Pushes the first route; `initialBinding` runs before the route's own binding.
    void start(const QString &name, const std::function<void()> &initialBinding = {});

    // Completes when the opened page is popped, with its result; at once with no value when the
    // route is current already or not in the table.
    QCoro::Task<QVariant> openRoute(QString name, QVariant arguments = {});
    // Replaces the current page; nothing when the named route is current already.
    void replaceRoute(const QString &name, const QVariant &arguments = {});
    // Pops until the predicate holds for the top route (never below the first one).
    void popUntilRoute(const std::function<bool(const RouteInfo &)> &predicate);
    // Pops the current page with the result; nothing on the first page.
    Q_INVOKABLE void goBack(const QVariant &result = {});
    [[nodiscard]] Q_INVOKABLE bool canPop() const { return m_stack.size() > 1; }
    // The user's back gesture (Escape, the mouse's back button): the current page's own back
    // action when its view offers one (a page frame's backAction() that answers true), otherwise
    // goBack().
    void backAction();

    // For views: opens without waiting for the result.
    Q_INVOKABLE void open(const QString &name, const QVariant &arguments = {});
    // A view's lookup of a controller by its class name (the registry's rules apply).
    Q_INVOKABLE QObject *findController(const QString &typeName);
    // The view of a route, kept so that the route's controllers outlive its exit transition.
    Q_INVOKABLE void attachPage(int routeId, QObject *page);

    [[nodiscard]] QString currentRouteName() const;
    [[nodiscard]] int depth() const { return int(m_stack.size()); }
    [[nodiscard]] std::vector<RouteInfo> routes() const;
    // The arguments of the current route.
    [[nodiscard]] QVariant routeArguments() const;

    // Empties the stack, closing every route's controllers (the process ending, tests).
    void reset();

Q_SIGNALS:
    // The view pushes `page` with `properties`; it is emitted while the route is being built, so
    // controllers the view looks up while creating the page belong to the route.
    void routePushed(int routeId, const QUrl &page, const QVariantMap &properties);
    void routeReplaced(int routeId, const QUrl &page, const QVariantMap &properties);
    // The view pops down to `depth` pages.
    void routesPopped(int depth);
    void stackChanged();

private:
    // One per process (instance()); QML must not build its own.
    Navigator();

    struct StackEntry {
        RouteInfo info;
        std::shared_ptr<RouteCompletion> completion;
    };

    const RouteEntry *routeEntry(const QString &name) const;
    StackEntry build(const RouteEntry &entry, const QVariant &arguments,
                     const std::function<void()> &before, bool replace);
    void finish(StackEntry entry, const QVariant &result);

    std::vector<RouteEntry> m_routes;
    std::vector<StackEntry> m_stack;
    std::map<int, QPointer<QObject>> m_pages;
    int m_nextRouteId = 1;
};

// The shared back action of pages and flows.
void goBack(const QVariant &result = {});

// True for the route named "/main".
[[nodiscard]] bool isMainRoute(const RouteInfo &route);

} // namespace app
