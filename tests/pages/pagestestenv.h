#pragma once

#include "tests/frame/viewtestenv.h"

#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/rootview.h"
#include "app/localization/applocale.h"
#include "app/localization/translator.h"

#include <qcoro/qcorotask.h>

namespace pagestest {

// The application's root view on the window, as the program shows it once started: the English
// texts, the main shell with its tabs, the pages the installed modules route to. The main page's
// start-up work stays off, so a test decides what the services hold.
struct RootViewWindow : viewtest::ViewWindow {
    // Call from initTestCase once the page modules are installed; "" once the tabs show.
    QString openRootView() {
        app::frameHooks().mainPageStart = {};
        app::appTranslator().setCurrentLocale(
            app::AppLocale(QStringLiteral("en"), QStringLiteral("US")));
        app::frameHooks().translate = [](const QString &key) {
            return app::appTranslator().translateKey(key);
        };
        const QString failure =
            open(QUrl(QStringLiteral("qrc:/qt/qml/App/Frame/qml/AppRootView.qml")));
        if (!failure.isEmpty())
            return failure;
        QCoro::waitFor(app::AppRootView::instance().build());
        return QTest::qWaitFor([this] { return find("bottomNavigation") != nullptr; })
                   ? QString()
                   : QStringLiteral("no bottom navigation");
    }

    // Call from cleanupTestCase: the dialogs, the view, the routes, then the engine.
    void closeRootView() {
        app::DialogService::instance().reset();
        view.reset();
        app::Navigator::instance().reset();
        close();
    }

    // Between tests: no dialog and no page above the main one.
    static void backToMainPage() {
        app::DialogService::instance().reset();
        app::Navigator::instance().popUntilRoute(app::isMainRoute);
    }
};

} // namespace pagestest
