#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace app {

// Runs `action` once after the next frame of the application's view has been drawn, unless
// `context` is destroyed first.
using AfterFrameScheduler = std::function<void(QObject *context, std::function<void()> action)>;

// The scheduler the controllers use; the default waits for the engine view's next frame (or for
// the event loop when there is no view). Tests replace it.
void setAfterFrameScheduler(AfterFrameScheduler scheduler);
void scheduleAfterNextFrame(QObject *context, std::function<void()> action);

// The plain controller of the registry: it lives for one visit of the route that created it.
// The start hook runs right after creation, the ready hook after the page's first frame, the
// close hook when the registry removes it.
class PageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("controllers are created by the route bindings")

public:
    explicit PageController(QObject *parent = nullptr);

    // The base schedules the ready hook.
    virtual void onInit();
    virtual void onReady() {}
    virtual void onClose() {}

    // The arguments of the route that was being opened when the controller was created.
    [[nodiscard]] const QVariant &routeArguments() const { return m_routeArguments; }
    // True once the registry has removed the controller; its object goes soon after.
    [[nodiscard]] bool isClosed() const { return m_closed; }

private:
    friend class ControllerRegistry;
    QVariant m_routeArguments;
    bool m_closed = false;
};

// The base of the page controllers that log the user's path through the screens: "open " and
// the name after the first frame, "close " and the name when removed.
class BasePageController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("controllers are created by the route bindings")

public:
    explicit BasePageController(QObject *parent = nullptr);

    [[nodiscard]] const QString &name() const { return m_name; }

    // Also starts observing the application's lifecycle.
    void onInit() override;
    void onReady() override;
    void onClose() override;

protected:
    // Subclasses set it in their start hook, before calling the base.
    void setName(QString name) { m_name = std::move(name); }
    // The window's lifecycle notifications while the controller lives.
    virtual void onLifecycleChanged(Qt::ApplicationState) {}

private:
    QString m_name;
    QMetaObject::Connection m_lifecycle;
};

// Runs one of a controller's hooks (onInit, onReady, onClose). The hooks run from the event loop
// and from the views, where an exception would end the program: a failure is logged and stays
// inside the hook.
void runControllerHook(PageController &controller, const char *hook,
                       void (PageController::*method)());

// A controller seen from a coroutine: empty once the controller is closed or gone, so work that
// resumes after the route left never touches it.
template <typename T> class ControllerGuard {
public:
    explicit ControllerGuard(T *controller) : m_controller(controller) {}
    [[nodiscard]] T *get() const {
        return m_controller && !m_controller->isClosed() ? m_controller.data() : nullptr;
    }
    explicit operator bool() const { return get() != nullptr; }
    T *operator->() const { return get(); }

private:
    QPointer<T> m_controller;
};

} // namespace app
