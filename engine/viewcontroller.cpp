/*
 * Builds the engine, then a view on its QML engine, and runs the engine only once it has that
 * view. A failed run does not throw: it is logged, engine() answers null and the engine object
 * stays, so errorString() can still be read.
 */
#include "engine/viewcontroller.h"

#include "engine/engine.h"

namespace engine {

EngineView::EngineView(QQmlEngine *engine, int width, int height) : QQuickView(engine, nullptr) {
    setResizeMode(QQuickView::SizeRootObjectToView);
    setColor(Qt::transparent);
    resize(width, height);
}

ViewController::ViewController(int width, int height, const EngineProject &project)
    : m_engine(std::make_unique<Engine>(project)) {
    m_view = std::make_unique<EngineView>(m_engine->qmlEngine(), width, height);
    m_engine->setView(m_view.get());
    m_engineRunning = m_engine->run();
    if (!m_engineRunning)
        qWarning("engine: %s", qPrintable(m_engine->errorString()));
}

ViewController::~ViewController() {
    // The view holds items of the QML engine; it goes first.
    m_view.reset();
    m_engine.reset();
}

QString ViewController::errorString() const {
    return m_engine->errorString();
}

} // namespace engine
