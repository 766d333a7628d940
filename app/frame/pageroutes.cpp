/*
 * Adds a module's routes to the navigator, resolving each view's file name against one resource
 * folder derived from the module's URI.
 */
#include "app/frame/pageroutes.h"

#include "app/frame/navigator.h"

namespace app {

// Dots become folders: "App.Frame" gives "qrc:/qt/qml/App/Frame/qml/", to which view() appends the
// file name.
PageRoutes::PageRoutes(QStringView moduleUri)
    : m_viewFolder(QStringLiteral("qrc:/qt/qml/") + moduleUri.toString().replace(u'.', u'/') +
                   QStringLiteral("/qml/")) {}

QUrl PageRoutes::view(const char *file) const {
    return QUrl(m_viewFolder + QLatin1String(file));
}

void PageRoutes::addRoute(const char *route, std::function<void()> binding,
                          std::function<QVariantMap()> pageFactory, const char *file) const {
    Navigator::instance().addRoute(RouteEntry{QString::fromLatin1(route), std::move(binding),
                                              std::move(pageFactory), view(file)});
}

} // namespace app
