#pragma once

#include "tests/api/backendfixture.h"
#include "tests/frame/uitestenv.h"
#include "tests/frame/viewtestenv.h"

#include "app/frame/controllerregistry.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/pageroutes.h"
#include "app/frame/preferencestore.h"
#include "app/pages/support/install.h"

#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <optional>

namespace supporttest {

// The English table, so the screenshots show the product's texts.
inline QString englishText(const QString &key) {
    static const nlohmann::ordered_json table = [] {
        QFile file(QString::fromLocal8Bit(qgetenv("PLIMOX_TRANSLATIONS")));
        if (!file.open(QIODevice::ReadOnly))
            return nlohmann::ordered_json::object();
        return nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    }();
    const auto found = table.find(key.toStdString());
    return found != table.end() && found->is_string()
               ? QString::fromStdString(found->get<std::string>())
               : key;
}

// The support pages one at a time on the window, against the backend stand-in with the demo
// account signed in. Each page opens through its route, so its controller is the one the route
// registers; its ready hooks run when the test draws a frame.
class SupportPages {
protected:
    // Call from initTestCase, once the hooks the services read are set.
    void openSupportPages() {
        BackendFixture::instance();
        QCoro::waitFor(app::loadPreferenceStore());
        BackendFixture::instance().signInDemoAccount();
        app::frameHooks().translate = englishText;
        m_frames.emplace();
        app::support::install();
        // The route under the pages, so that each can go back.
        app::Navigator::instance().addRoute(
            app::RouteEntry{QStringLiteral("/start"), {}, {}, QUrl()});
        app::Navigator::instance().start(QStringLiteral("/start"), {});
        const QString failure = m_window.openEmpty();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    // Call from cleanupTestCase: the view, the routes, then the controllers and the engine.
    void closeSupportPages() {
        m_window.view.reset();
        app::Navigator::instance().reset();
        m_window.close();
    }

    // Opens the route the way the app does and shows its page.
    template <typename T>
    T *openPage(const char *route, const QVariant &arguments, const char *view) {
        app::Navigator::instance().open(QString::fromLatin1(route), arguments);
        return showPage<T>(view);
    }
    // Shows the page of the current route with its controller, as the stack would.
    template <typename T> T *showPage(const char *view) {
        T *controller = loadPage<T>(view);
        drawFrame();
        return controller;
    }
    // The same, with the page's first frame still to come: its ready hooks wait for drawFrame.
    template <typename T>
    T *openUndrawnPage(const char *route, const QVariant &arguments, const char *view) {
        app::Navigator::instance().open(QString::fromLatin1(route), arguments);
        return loadPage<T>(view);
    }
    // Takes the page off the window; its route stays.
    void clearPage() { m_window.view->setSource(QUrl()); }
    void closePage() {
        clearPage();
        app::Navigator::instance().goBack();
        QCoreApplication::processEvents();
    }
    void drawFrame() { m_frames->drawFrame(); }

    // In the shown page, hidden items included.
    [[nodiscard]] QList<QQuickItem *> findAll(const char *name) const {
        QQuickItem *page = m_window.view->rootObject();
        return page ? viewtest::findItems(page, QString::fromLatin1(name)) : QList<QQuickItem *>();
    }
    [[nodiscard]] QQuickItem *find(const char *name) const {
        QQuickItem *page = m_window.view->rootObject();
        return page ? viewtest::findItem(page, QString::fromLatin1(name)) : nullptr;
    }
    QImage grab(const QString &name) const { return m_window.grab(name); }
    // Taps the shown item of that name as a person would.
    void click(const char *name) const {
        QQuickItem *item = find(name);
        QVERIFY2(item, name);
        m_window.clickAt(item);
    }

private:
    template <typename T> T *loadPage(const char *view) {
        QQuickView &window = *m_window.view;
        window.setInitialProperties(app::controllerProperties<T>());
        window.setSource(app::PageRoutes(u"App.Pages.Support").view(view));
        if (window.status() != QQuickView::Ready)
            qWarning() << window.errors();
        return app::ControllerRegistry::instance().find<T>();
    }

    viewtest::ViewWindow m_window;
    std::optional<frametest::ManualFrames> m_frames;
};

} // namespace supporttest
