/*
 * Exercises Navigator and ControllerRegistry together. Opening a route runs its binding, which
 * registers controllers, then its properties function, which creates them for the page; leaving
 * the route closes and deletes them. Both objects are singletons, so init() starts each case with
 * "/main" alone on the stack and cleanup() empties them. Ready hooks wait for a frame and
 * deletions for the event loop, and the cases trigger these by hand with drawFrame() and
 * flushDeletes(). Added routes outlast a case, so one that replaces a shared route affects those
 * after it.
 */
#include "app/frame/controllerregistry.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/pageroutes.h"
#include "app/frame/routenames.h"
#include "uitestenv.h"

#include <QJSEngine>
#include <QtTest>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace {

class AboutController : public app::BasePageController {
    Q_OBJECT
public:
    // Marks one instance: a case sets it to 5, and a later 0 shows that the next visit got a new
    // controller.
    int visits = 0;
    void onInit() override {
        // The name ends the log lines, as in "open about page". A controller that sets none writes
        // "close " with nothing after it.
        setName(QStringLiteral("about page"));
        BasePageController::onInit();
    }
};

// Opens without an open line, as the network test page does.
class NetworkTestController : public app::BasePageController {
    Q_OBJECT
public:
    // Skipping the base hook drops only the open line; the close line still comes from the base
    // onClose.
    void onReady() override {}
};

// Its hooks fail, as a hook fails on a stored value it cannot use.
class FailingController : public app::BasePageController {
    Q_OBJECT
public:
    // The base hook is not called, so no open line comes before the failure.
    void onReady() override { throw std::runtime_error("ready failed"); }
    // The base runs before the throw, so the close line is already written when the hook fails.
    void onClose() override {
        BasePageController::onClose();
        throw std::logic_error("close failed");
    }
};

// Derives from PageController directly, without BasePageController between them, so it writes
// neither an open nor a close line.
class LanguagesController : public app::PageController {
    Q_OBJECT
};

// Looked up by a page but registered by nobody's binding.
class SharedHelperController : public app::PageController {
    Q_OBJECT
};

// Hands a controller to scripts as a view's helper does, without saying who owns it.
class ControllerSource : public QObject {
    Q_OBJECT
public:
    // By default a script engine takes ownership of an object without a parent that an invokable
    // method returns. Returning the controller bare like this sets up the conflict with the
    // registry, which owns it too.
    Q_INVOKABLE QObject *helper() {
        return app::ControllerRegistry::instance().find<SharedHelperController>();
    }
};

// Signals the slow work of a controller.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // A case emits this to choose when the suspended load() goes on, for instance after the page
    // has been left.
    void opened();
};

// Starts work in onInit that outlasts the page, to show that a resumed coroutine does not reach a
// controller that was closed meanwhile.
class SlowController : public app::BasePageController {
    Q_OBJECT
public:
    // The counters are static because they are read after the controller is gone. They are not
    // reset, so they add up over the whole run.
    static inline int touchedAfterClose = 0;
    static inline int resumed = 0;
    Gate *gate = nullptr;
    int loaded = 0;
    void onInit() override {
        setName(QStringLiteral("slow page"));
        BasePageController::onInit();
        load(this, gate);
    }
    // A static function with the controller as a parameter, so that code after the wait goes
    // through the guard and not through an implicit this that may have been deleted.
    static QCoro::Task<> load(SlowController *self, Gate *gate) {
        app::ControllerGuard<SlowController> guard(self);
        co_await qCoro(gate, &Gate::opened);
        // Counted before the guard is tested, so a case can tell a coroutine that resumed and
        // stopped from one that never resumed.
        ++resumed;
        if (!guard)
            co_return;
        // Reached only if the guard still lets the controller through. A closed controller here
        // means the guard failed, as it must refuse one that is closed and merely waiting for
        // deletion.
        if (guard->isClosed())
            ++touchedAfterClose;
        guard->loaded = 1;
    }
};

// Adds a route whose binding registers T to be created on first use. Without a page the properties
// function stays empty, so the route itself has nothing that creates the controller; "/slow" is
// added that way because a SlowController from the plain binding has no gate to wait on. The view
// address is empty, since no window shows these pages.
template <typename T> void addRoute(const QString &name, bool withPage = true) {
    app::Navigator::instance().addRoute(
        app::RouteEntry{name, &app::bindLazily<T>,
                        withPage ? std::function<QVariantMap()>(&app::controllerProperties<T>)
                                 : std::function<QVariantMap()>(),
                        QUrl()});
}

// Opens without waiting for the page's result.
void openAndKeep(const QString &name, QVariant arguments = {}) {
    app::Navigator::instance().open(name, arguments);
}

// Delivers the queued deletions of all objects at once. A deleteLater() only posts an event, so
// without this a QPointer would still point to a live object when a case checks it.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestNavigator : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<frametest::XdgSandbox> m_sandbox;
    std::unique_ptr<frametest::LogCapture> m_log;
    std::unique_ptr<frametest::ManualFrames> m_frames;
    app::Navigator &navigator = app::Navigator::instance();
    app::ControllerRegistry &registry = app::ControllerRegistry::instance();

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<frametest::XdgSandbox>();
        m_log = std::make_unique<frametest::LogCapture>(*m_sandbox);
        // Routes are added once for the whole run; the reset in cleanup() does not remove them.
        app::registerFrameRoutes();
        addRoute<AboutController>(QString::fromLatin1(app::routes::about));
        addRoute<NetworkTestController>(QString::fromLatin1(app::routes::networkTest));
        addRoute<LanguagesController>(QString::fromLatin1(app::routes::languages));
        addRoute<SlowController>(QStringLiteral("/slow"), false);
        addRoute<FailingController>(QStringLiteral("/failing"));
    }

    void init() {
        // Frames come under manual control before the first route starts, so the ready hook of
        // "/main" waits for the drawFrame() below. The log is cleared after that frame, which
        // leaves its lines out of each case.
        m_frames = std::make_unique<frametest::ManualFrames>();
        navigator.start(QString::fromLatin1(app::routes::main), app::mainBinding);
        m_frames->drawFrame();
        m_log->clear();
    }

    void cleanup() {
        // Routes go first and close their own controllers, then the registry drops what was
        // registered outside a route. The deletions both have queued are delivered last, so
        // nothing is carried into the next case.
        navigator.reset();
        registry.clear();
        flushDeletes();
        m_frames.reset();
    }

    void writesOpenAfterTheFrameAndCloseWhenLeft() {
        openAndKeep(QStringLiteral("/about"));
        // Opening alone writes nothing, because the open line comes from the ready hook after the
        // next frame. The close line needs no frame and is there as soon as goBack() returns.
        QVERIFY(m_log->messages().isEmpty());
        m_frames->drawFrame();
        QCOMPARE(m_log->messages(), QStringList{QStringLiteral("open about page")});
        navigator.goBack();
        QCOMPARE(m_log->messages(), (QStringList{QStringLiteral("open about page"),
                                                 QStringLiteral("close about page")}));
    }

    void keepsAFailingHookInside() {
        openAndKeep(QStringLiteral("/failing"));
        m_frames->drawFrame();
        navigator.goBack();
        const QStringList lines = m_log->messages();
        // Both exceptions end as log lines and do not stop the pop: the depth is back at 1. The
        // order is the failed ready hook, the close line, then the failed close hook.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).endsWith(u"FailingController ready hook failed: ready failed"_qs));
        QCOMPARE(lines.at(1), QStringLiteral("close "));
        QVERIFY(lines.at(2).endsWith(u"FailingController close hook failed: close failed"_qs));
        QCOMPARE(navigator.depth(), 1);
    }

    void writesTheLinesOnlyForBasePageControllers_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("without open line")
            << QStringLiteral("/networkTest") << QStringList{QStringLiteral("close ")};
        QTest::newRow("plain controller") << QStringLiteral("/languages") << QStringList();
    }
    void writesTheLinesOnlyForBasePageControllers() {
        QFETCH(QString, route);
        QFETCH(QStringList, lines);
        openAndKeep(route);
        m_frames->drawFrame();
        navigator.goBack();
        QCOMPARE(m_log->messages(), lines);
    }

    void ignoresASecondOpenOfTheCurrentRoute() {
        openAndKeep(QStringLiteral("/about"));
        auto *first = registry.find<AboutController>();
        QVariant second;
        bool completed = false;
        // The lambda captures nothing and takes pointers instead. Parameters are copied into the
        // coroutine's frame, while captures would live in the temporary lambda, which is gone
        // after this statement even if the coroutine is still suspended.
        [](QVariant *second, bool *completed) -> QCoro::Task<> {
            *second = co_await app::Navigator::instance().openRoute(QStringLiteral("/about"));
            *completed = true;
        }(&second, &completed);
        // The refused open finishes at once with an invalid result, so its caller does not wait
        // for a page that was never pushed. The depth of 2 is "/main" and the first "/about".
        QVERIFY(completed);
        QVERIFY(!second.isValid());
        QCOMPARE(navigator.depth(), 2);
        QCOMPARE(registry.find<AboutController>(), first);
    }

    void deletesAPoppedRoutesControllersSoANewVisitStartsFresh() {
        openAndKeep(QStringLiteral("/about"));
        // A QPointer becomes null when its object is deleted, which separates the two stages
        // below: after goBack() the controller is closed and unregistered but still exists, and
        // only flushDeletes() destroys it.
        QPointer<AboutController> first = registry.find<AboutController>();
        first->visits = 5;
        navigator.goBack();
        QVERIFY(!registry.isRegistered<AboutController>());
        QVERIFY(first->isClosed());
        flushDeletes();
        QVERIFY(first.isNull());
        openAndKeep(QStringLiteral("/about"));
        QCOMPARE(registry.find<AboutController>()->visits, 0);
    }

    void controllersCreatedDuringABuildBelongToThatRoute() {
        // Registered outside any route, created while "/about" is built: it goes with "/about".
        registry.registerLazily<SharedHelperController>(
            [] { return std::make_unique<SharedHelperController>(); });
        // Replaces the shared "/about" route for this case, with a properties function that also
        // looks up controllers the route did not register.
        navigator.addRoute(
            app::RouteEntry{QStringLiteral("/about"),
                            [] {
                                app::ControllerRegistry::instance().registerLazily<AboutController>(
                                    [] { return std::make_unique<AboutController>(); });
                            },
                            [] {
                                // This runs while the route is being built. The first find() of a
                                // lazily registered controller creates it, and the route under
                                // construction becomes its owner, wherever it was registered.
                                auto &registry = app::ControllerRegistry::instance();
                                registry.find<AboutController>();
                                registry.find<SharedHelperController>();
                                // Created by "/main": stays with it.
                                registry.find<app::MainController>();
                                return QVariantMap();
                            },
                            QUrl()});
        // Looked up before "/about" opens, so the controller already exists and the lookup during
        // the build finds it instead of creating it.
        QPointer<app::MainController> main = registry.find<app::MainController>();
        openAndKeep(QStringLiteral("/about"));
        QVERIFY(registry.isCreated(&SharedHelperController::staticMetaObject));
        navigator.goBack();
        // The helper's registration goes along with the instance, although it was made outside the
        // route.
        QVERIFY(!registry.isRegistered<SharedHelperController>());
        QVERIFY(registry.isRegistered<app::MainController>());
        flushDeletes();
        QVERIFY(!main.isNull());
        // Puts the ordinary route back, as later cases open "/about" too.
        addRoute<AboutController>(QString::fromLatin1(app::routes::about));
    }

    void keepsAControllerThatAScriptReceived() {
        registry.registerLazily<SharedHelperController>(
            [] { return std::make_unique<SharedHelperController>(); });
        QPointer<QObject> helper;
        {
            QJSEngine scripts;
            ControllerSource source;
            scripts.globalObject().setProperty(QStringLiteral("source"),
                                               scripts.newQObject(&source));
            // This is the moment at which the engine could take ownership. The garbage collection
            // and the end of the scope then give it two occasions to delete the controller.
            helper = scripts.evaluate(QStringLiteral("source.helper()")).toQObject();
            QVERIFY(helper);
            scripts.collectGarbage();
            // An engine going away deletes what it owns.
        }
        flushDeletes();
        QVERIFY(helper);
        QCOMPARE(registry.find<SharedHelperController>(), helper.data());
        // Deletion through the registry still has to work after a script has held the controller.
        registry.deleteController<SharedHelperController>();
        flushDeletes();
        QVERIFY(!helper);
    }

    void keepsAnExistingRegistration() {
        openAndKeep(QStringLiteral("/about"));
        AboutController *registered = registry.find<AboutController>();
        // The type is already registered, so the registry returns the controller it has and does
        // not keep the new one.
        auto *kept = registry.registerInstance(std::make_unique<AboutController>());
        QCOMPARE(kept, registered);
        // The factory returns null on purpose: had it replaced the registration, the lookup below
        // could not give the earlier controller.
        registry.registerLazily<AboutController>(
            []() -> std::unique_ptr<AboutController> { return nullptr; });
        QCOMPARE(registry.find<AboutController>(), registered);
    }

    // A page module's route: its view from the module's qml/ folder, its controller created as
    // the route is built and handed to the page.
    void aModulesPageGetsItsViewAndItsController() {
        const app::PageRoutes pages(u"App.Pages.Settings");
        // The dots of the module name become folders: "App.Pages.Settings" turns into
        // App/Pages/Settings under qrc:/qt/qml, followed by the qml folder and the file name.
        QCOMPARE(pages.view("AboutPage.qml"),
                 QUrl(QStringLiteral("qrc:/qt/qml/App/Pages/Settings/qml/AboutPage.qml")));
        pages.addPage<AboutController>("/moduleAbout", "AboutPage.qml");
        QSignalSpy pushed(&navigator, &app::Navigator::routePushed);
        openAndKeep(QStringLiteral("/moduleAbout"));
        QCOMPARE(pushed.size(), 1);
        // In the signal's arguments, index 1 is the view's address and index 2 the properties for
        // the page.
        QCOMPARE(pushed.at(0).at(1).toUrl(), pages.view("AboutPage.qml"));
        const QVariantMap properties = pushed.at(0).at(2).toMap();
        QCOMPARE(properties.keys(), QStringList{QStringLiteral("controller")});
        QCOMPARE(properties.value(QStringLiteral("controller")).value<QObject *>(),
                 registry.find<AboutController>());
        navigator.goBack();
        QVERIFY(!registry.isRegistered<AboutController>());
    }

    void handsTheRouteArgumentsToItsControllers() {
        QVariantMap arguments;
        arguments.insert(QStringLiteral("isReport"), false);
        openAndKeep(QStringLiteral("/networkTest"), arguments);
        // The same arguments are readable from the controller and, while the route is current,
        // from the navigator.
        QCOMPARE(registry.find<NetworkTestController>()->routeArguments().toMap(), arguments);
        QCOMPARE(navigator.routeArguments().toMap(), arguments);
    }

    void replacesTheCurrentRoute() {
        openAndKeep(QStringLiteral("/about"));
        m_frames->drawFrame();
        QSignalSpy replaced(&navigator, &app::Navigator::routeReplaced);
        navigator.replaceRoute(QStringLiteral("/networkTest"));
        QCOMPARE(replaced.size(), 1);
        // Still 2, because the new route takes the place of "/about" instead of going on top of
        // it.
        QCOMPARE(navigator.depth(), 2);
        QCOMPARE(navigator.currentRouteName(), QStringLiteral("/networkTest"));
        QVERIFY(!registry.isRegistered<AboutController>());
        QCOMPARE(m_log->messages().last(), QStringLiteral("close about page"));
        // Replacing a route with itself does nothing, so the signal count stays at 1.
        navigator.replaceRoute(QStringLiteral("/networkTest"));
        QCOMPARE(replaced.size(), 1);
    }

    void completesTheOpenerWithThePoppedResult() {
        QVariant result;
        bool completed = false;
        [](QVariant *result, bool *completed) -> QCoro::Task<> {
            *result = co_await app::Navigator::instance().openRoute(QStringLiteral("/about"));
            *completed = true;
        }(&result, &completed);
        // The opener stays suspended as long as the page is open; the value given to goBack()
        // becomes the result of its co_await.
        QVERIFY(!completed);
        app::goBack(QStringLiteral("smart"));
        QTRY_VERIFY(completed);
        QCOMPARE(result.toString(), QStringLiteral("smart"));
    }

    void leavesTheFirstPageInPlace() {
        QSignalSpy popped(&navigator, &app::Navigator::routesPopped);
        navigator.goBack();
        QCOMPARE(navigator.depth(), 1);
        QCOMPARE(popped.size(), 0);
    }

    void popsUntilMainClosingEveryRouteAbove() {
        openAndKeep(QStringLiteral("/about"));
        openAndKeep(QStringLiteral("/networkTest"));
        m_frames->drawFrame();
        m_log->clear();
        // Routes close from the top down: "/networkTest" writes its nameless "close " before
        // "/about" writes its line.
        navigator.popUntilRoute(app::isMainRoute);
        QCOMPARE(navigator.depth(), 1);
        QCOMPARE(m_log->messages(),
                 (QStringList{QStringLiteral("close "), QStringLiteral("close about page")}));
    }

    void logsARouteThatIsNotThereAndStays() {
        openAndKeep(QStringLiteral("/nowhere"));
        // An unknown name pushes nothing, so "/main" remains the current page and the log line is
        // the only trace.
        QCOMPARE(navigator.depth(), 1);
        QCOMPARE(m_log->messages(), QStringList{QStringLiteral("openRoute: no page for /nowhere")});
    }

    void neverTouchesAControllerAfterItsRouteDeletedIt() {
        Gate gate;
        navigator.addRoute(app::RouteEntry{
            QStringLiteral("/slow"),
            [&gate] {
                app::ControllerRegistry::instance().registerLazily<SlowController>([&gate] {
                    auto controller = std::make_unique<SlowController>();
                    controller->gate = &gate;
                    return controller;
                });
            },
            [] {
                // Creating the controller runs onInit, which starts load() and leaves it waiting
                // at the gate.
                app::ControllerRegistry::instance().find<SlowController>();
                return QVariantMap();
            },
            QUrl()});
        openAndKeep(QStringLiteral("/slow"));
        navigator.goBack();
        // The page is left but its controller's deletion is still queued when the gate opens, so
        // the guard has to react to the close and not only to the deletion.
        Q_EMIT gate.opened();
        // A count of 1 proves that load() really went past its wait; without it, the zero below
        // would also hold for a coroutine that never resumed.
        QTRY_COMPARE(SlowController::resumed, 1);
        QCOMPARE(SlowController::touchedAfterClose, 0);
        flushDeletes();
        // A ready hook scheduled before the close never runs on the closed controller.
        m_frames->drawFrame();
        QVERIFY(!m_log->messages().contains(QStringLiteral("open slow page")));
    }
};

QTEST_GUILESS_MAIN(TestNavigator)
#include "tst_navigator.moc"
