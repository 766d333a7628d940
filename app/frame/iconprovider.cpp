/*
 * Draws SVG resources into images for QML and prepares an engine to find them. A request splits
 * its id at the "?", picks a size, renders onto a transparent image and then recolours what was
 * drawn. An icon that cannot be loaded gives a fully transparent image, not a null one. Each setup
 * step first checks whether the engine already has what it would add.
 */
#include "app/frame/iconprovider.h"

#include "app/frame/qmlnetworkaccess.h"

#include <QColor>
#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>

namespace app {

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage IconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize) {
    const qsizetype query = id.indexOf(QLatin1Char('?'));
    const QString path = query < 0 ? id : id.left(query);
    QColor tint;
    if (query >= 0) {
        const QString parameters = id.mid(query + 1);
        // Without its "#", which a URL would read as the start of a fragment.
        if (parameters.startsWith(QLatin1String("color=")))
            tint = QColor(QLatin1Char('#') + parameters.mid(6));
    }
    QSvgRenderer renderer(QLatin1String(":/") + path);
    // A requested width alone keeps the proportions: width 48 with a default of 24 by 12 gives 48
    // * 12 / 24 = 24 high. A requested height alone is ignored.
    QSize target = renderer.defaultSize();
    if (requestedSize.width() > 0 && requestedSize.height() > 0)
        target = requestedSize;
    else if (requestedSize.width() > 0 && target.width() > 0)
        target =
            QSize(requestedSize.width(), requestedSize.width() * target.height() / target.width());
    if (target.isEmpty())
        target = QSize(24, 24);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&image);
        renderer.render(&painter);
        if (tint.isValid()) {
            // SourceIn keeps the coverage already drawn and takes only the colour from the tint,
            // so smooth edges and the clear background survive.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), tint);
        }
    }
    if (size)
        *size = target;
    return image;
}

void setUpQmlEngine(QQmlEngine *engine) {
    if (!engine)
        return;
    const QString modules = QStringLiteral("qrc:/qt/qml");
    if (!engine->importPathList().contains(modules))
        engine->addImportPath(modules);
    // The engine takes ownership of the provider, so nothing here deletes it.
    if (!engine->imageProvider(QStringLiteral("icon")))
        engine->addImageProvider(QStringLiteral("icon"), new IconProvider);
    if (!engine->networkAccessManagerFactory()) {
        // The engine does not own its factory; one per engine lives as long as the process.
        static ImageNetworkAccessFactory factory;
        engine->setNetworkAccessManagerFactory(&factory);
    }
}

} // namespace app
