#pragma once

#include "app/frame/controllerregistry.h"
#include "app/frame/iconprovider.h"

#include "engine/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include <memory>

namespace viewtest {

// screenshots/<name>.png beside the test program.
inline QString screenshotPath(const QString &name) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder + u'/' + name + QStringLiteral(".png");
}

// Searches the visual tree: the pages the stack creates are not QObject children.
inline QQuickItem *findItem(QQuickItem *item, const QString &objectName, bool visibleOnly = false) {
    if (item->objectName() == objectName && (!visibleOnly || item->isVisible()))
        return item;
    const auto children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, objectName, visibleOnly))
            return found;
    }
    return nullptr;
}

// Every item of that name, in the order findItem meets them.
inline void collectItems(QQuickItem *item, const QString &objectName, bool visibleOnly,
                         QList<QQuickItem *> &found) {
    // A hidden item hides its whole subtree.
    if (visibleOnly && !item->isVisible())
        return;
    if (item->objectName() == objectName)
        found.append(item);
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collectItems(child, objectName, visibleOnly, found);
}
inline QList<QQuickItem *> findItems(QQuickItem *item, const QString &objectName,
                                     bool visibleOnly = false) {
    QList<QQuickItem *> found;
    collectItems(item, objectName, visibleOnly, found);
    return found;
}

// How the shown text items that hold `text` draw it, one Text.TextFormat value each (0 plain, 1
// rich, 2 chosen by the text, 3 styled): a backend's or a user's text must be drawn plain.
inline void collectTextFormats(QQuickItem *item, const QString &text, QList<int> &formats) {
    if (!item->isVisible())
        return;
    if (item->inherits("QQuickText") && item->property("text").toString().contains(text))
        formats.append(item->property("textFormat").toInt());
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collectTextFormats(child, text, formats);
}
inline QList<int> textFormatsShowing(QQuickItem *item, const QString &text) {
    QList<int> formats;
    collectTextFormats(item, text, formats);
    return formats;
}

// The application's engine with one window of 375 x 700 logical pixels, as the host shows it.
struct ViewWindow {
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<QQuickView> view;

    // Shows `source`; "" once it is on screen, else the first QML error.
    QString open(const QUrl &source) {
        create();
        view->setSource(source);
        if (view->status() != QQuickView::Ready)
            return view->errors().isEmpty() ? QStringLiteral("not ready")
                                            : view->errors().first().toString();
        return show();
    }
    // Shows the window without a source, for a test that sets its sources itself.
    QString openEmpty() {
        create();
        return show();
    }

    // The view, then the controllers it showed, then the engine.
    void close() {
        view.reset();
        app::ControllerRegistry::instance().clear();
        engine.reset();
    }

    [[nodiscard]] QQuickItem *find(const char *objectName, bool visibleOnly = false) const {
        return findItem(view->contentItem(), QString::fromLatin1(objectName), visibleOnly);
    }
    [[nodiscard]] QList<QQuickItem *> findAll(const char *objectName,
                                              bool visibleOnly = false) const {
        return findItems(view->contentItem(), QString::fromLatin1(objectName), visibleOnly);
    }

    // Lets transitions and the frame after a change settle, then saves the window.
    QImage grab(const QString &name) const {
        QTest::qWait(400);
        const QImage image = view->grabWindow();
        image.save(screenshotPath(name));
        return image;
    }

    // Waits until no page of the application's stack slides in or out; false when one still does
    // after `timeoutMs`, or when the window shows no stack.
    [[nodiscard]] bool pagesAtRest(int timeoutMs = 10000) const {
        const QPointer<QQuickItem> stack = find("pageStack");
        return stack && QTest::qWaitFor(
                            [&stack] { return stack && !stack->property("busy").toBool(); },
                            timeoutMs);
    }

    // A tap as a person makes it: once no page slides (the stack takes no tap meanwhile).
    void clickAt(QQuickItem *item) const {
        if (find("pageStack"))
            (void)pagesAtRest();
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }

private:
    void create() {
        engine = std::make_unique<engine::Engine>(engine::EngineProject());
        view = std::make_unique<QQuickView>(engine->qmlEngine(), nullptr);
        engine->setView(view.get());
        app::setUpQmlEngine(view->engine());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(375, 700);
    }
    QString show() {
        view->show();
        return QTest::qWaitForWindowExposed(view.get()) ? QString() : QStringLiteral("never shown");
    }
};

} // namespace viewtest
