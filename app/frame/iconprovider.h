#pragma once

#include <QQuickImageProvider>

class QQmlEngine;

namespace app {

// Renders the project's SVG icons, tinted when asked: "image://icon/assets/svg/x.svg" or
// "image://icon/assets/svg/x.svg?color=8a000000" (the tint replaces the picture's colours).
class IconProvider : public QQuickImageProvider {
public:
    IconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// Readies an engine for the app's views: the modules' resource folder as an import path (so
// "import App.Frame" finds the kit's QML types) and the icon provider. Safe to call twice.
void setUpQmlEngine(QQmlEngine *engine);

} // namespace app
