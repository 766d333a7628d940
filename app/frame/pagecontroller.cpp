/*
 * Drives the timing of controller hooks. The start hook asks the scheduler to run the ready hook
 * after the next frame, and the scheduler is a replaceable function shared by all controllers.
 * Page controllers add log lines and an application state connection that lasts until they close.
 */
#include "app/frame/pagecontroller.h"

#include "app/frame/applogger.h"

#include "engine/engine.h"

#include <QGuiApplication>
#include <QQuickView>
#include <QTimer>

namespace app {

namespace {

void waitForEngineFrame(QObject *context, std::function<void()> action) {
    engine::Engine *engine = engine::Engine::current();
    QQuickView *view = engine ? engine->view() : nullptr;
    if (!view || !view->isVisible()) {
        // A hidden or missing view may never swap a frame, so the action waits for the next turn
        // of the event loop instead.
        QTimer::singleShot(0, context, std::move(action));
        return;
    }
    // frameSwapped may come from the render thread; the action runs on the UI thread.
    QObject::connect(view, &QQuickWindow::frameSwapped, context, std::move(action),
                     Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    // An idle window draws nothing by itself; without this request the action could wait
    // indefinitely.
    view->update();
}

AfterFrameScheduler &afterFrameScheduler() {
    static AfterFrameScheduler scheduler = waitForEngineFrame;
    return scheduler;
}

} // namespace

void setAfterFrameScheduler(AfterFrameScheduler scheduler) {
    // An empty scheduler restores the default, so the stored function is always callable.
    afterFrameScheduler() =
        scheduler ? std::move(scheduler) : AfterFrameScheduler(waitForEngineFrame);
}

void scheduleAfterNextFrame(QObject *context, std::function<void()> action) {
    afterFrameScheduler()(context, std::move(action));
}

PageController::PageController(QObject *parent) : QObject(parent) {}

void runControllerHook(PageController &controller, const char *hook,
                       void (PageController::*method)()) {
    const auto report = [&](const QString &reason) {
        writeInfoLog(QStringLiteral("%1 %2 hook failed: %3")
                         .arg(QLatin1String(controller.metaObject()->className()),
                              QLatin1String(hook), reason));
    };
    // The call through the member pointer is still virtual, so passing PageController::onReady
    // runs the subclass's override.
    try {
        (controller.*method)();
    } catch (const std::exception &error) {
        report(QString::fromUtf8(error.what()));
    } catch (...) {
        report(QStringLiteral("unknown error"));
    }
}

void PageController::onInit() {
    // Destroying the controller cancels the action, but a closed controller can outlive its route
    // for a while, hence the extra check.
    scheduleAfterNextFrame(this, [this] {
        if (!m_closed)
            runControllerHook(*this, "ready", &PageController::onReady);
    });
}

BasePageController::BasePageController(QObject *parent) : PageController(parent) {}

void BasePageController::onInit() {
    PageController::onInit();
    // The cast gives null when the process runs a plain QCoreApplication; the lifecycle is then
    // not observed.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        m_lifecycle = connect(application, &QGuiApplication::applicationStateChanged, this,
                              [this](Qt::ApplicationState state) { onLifecycleChanged(state); });
}

void BasePageController::onReady() {
    writeInfoLog(QStringLiteral("open ") + m_name);
}

void BasePageController::onClose() {
    // The object may live on after closing, so the state notifications are cut here and not left
    // to its destructor.
    disconnect(m_lifecycle);
    writeInfoLog(QStringLiteral("close ") + m_name);
}

} // namespace app
