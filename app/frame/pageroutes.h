#pragma once

#include "app/frame/controllerregistry.h"

#include <QString>
#include <QStringView>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace app {

// A route binding for a controller that needs nothing but its default constructor: registered
// when the route is built, created at its first lookup.
template <typename T> void bindLazily() {
    ControllerRegistry::instance().registerLazily<T>([] { return std::make_unique<T>(); });
}

// The registered controller of type T, as a page's property value. The registry keeps it.
template <typename T> QVariant controllerValue() {
    return QVariant::fromValue<QObject *>(ControllerRegistry::instance().find<T>());
}

// The initial properties of a page whose one controller is all it needs.
template <typename T> QVariantMap controllerProperties() {
    QVariantMap properties;
    properties.insert(QStringLiteral("controller"), controllerValue<T>());
    return properties;
}

// Adds the routes of one page module to the navigator; the pages are the module's views in its
// qml/ folder.
class PageRoutes {
public:
    // The module's URI as its QML module declares it ("App.Pages.Account").
    explicit PageRoutes(QStringView moduleUri);

    // The module's view of that file name ("SignInPage.qml").
    [[nodiscard]] QUrl view(const char *file) const;

    // A route whose page gets its one controller of type T as "controller".
    template <typename T> void addPage(const char *route, const char *file) const {
        addRoute(route, &bindLazily<T>, &controllerProperties<T>, file);
    }
    // The same, for a controller that `binding` registers its own way.
    template <typename T>
    void addPage(const char *route, std::function<void()> binding, const char *file) const {
        addRoute(route, std::move(binding), &controllerProperties<T>, file);
    }
    void addRoute(const char *route, std::function<void()> binding,
                  std::function<QVariantMap()> pageFactory, const char *file) const;

private:
    QString m_viewFolder;
};

} // namespace app
