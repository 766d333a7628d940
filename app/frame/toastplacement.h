#pragma once

#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace app {

// Where a toast without a place of its own stands: the window's centre, unless there it would
// cover a field, a button or a text of the view it answers (an error line, the button just
// tapped); then the bottom centre, then the top centre, whichever is clear first.
class ToastPlacement : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    // The toast's y in `overlay` for a toast of that size shown over `layer` (the newest dialog,
    // or the page when no dialog is open).
    Q_INVOKABLE qreal centredY(QQuickItem *overlay, QQuickItem *layer, qreal width,
                               qreal height) const;
};

// The rectangles, in `into`'s coordinates, of the text fields, texts and tappable items that
// `layer` shows, each cut to what its clipping ancestors and `into` let show.
[[nodiscard]] QList<QRectF> shownControls(QQuickItem *layer, QQuickItem *into);

// The first of the centre, the bottom and the top of `area` (the last two `margin` from their
// edge) where a toast of `toast` size, centred across, meets none of `controls`; the centre when
// none is clear.
[[nodiscard]] qreal clearToastY(QSizeF area, QSizeF toast, const QList<QRectF> &controls,
                                qreal margin = 50);

} // namespace app
