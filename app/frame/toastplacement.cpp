/*
 * Finds a height for a toast at which it hides nothing the user may need. centredY has
 * shownControls walk the layer's item tree and collect the visible parts of its controls in
 * overlay coordinates, then clearToastY tries three places against those rectangles. Nothing is
 * remembered between calls, so the answer fits the layout of that moment only.
 */
#include "app/frame/toastplacement.h"

#include <QQuickItem>

#include <array>

namespace app {

namespace {

// A page holds a few hundred items; a long list only the rows it shows. The walk stops here
// whatever a view holds.
constexpr int visitLimit = 20000;

bool acceptsTaps(const QQuickItem *item) {
    if (item->inherits("QQuickMouseArea"))
        return item->isEnabled();
    // Pointer handlers are not visual items, so they are looked for among the QObject children;
    // childItems() would miss them.
    const auto children = item->children();
    for (const QObject *child : children) {
        if (child->inherits("QQuickPointerHandler") && child->property("enabled").toBool())
            return true;
    }
    return false;
}

bool isShownControl(const QQuickItem *item) {
    // A field counts even when empty, as it can still be typed into; an empty text shows nothing
    // and is skipped.
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        return true;
    if (item->inherits("QQuickText"))
        return !item->property("text").toString().isEmpty();
    return acceptsTaps(item);
}

struct Walk {
    QQuickItem *into;
    QList<QRectF> found;
    int visited = 0;

    void visit(QQuickItem *item, QRectF clip, qreal opacity) {
        if (++visited > visitLimit || !item->isVisible())
            return;
        opacity *= item->opacity();
        if (opacity <= 0)
            return;
        const QRectF bounds =
            item->mapRectToItem(into, QRectF(0, 0, item->width(), item->height()));
        // clip is passed by value, so the narrowing reaches this item and its descendants but not
        // its siblings. An item that does not clip is still descended into when it lies outside,
        // because its children may not.
        if (item->clip())
            clip = clip.intersected(bounds);
        if (clip.isEmpty())
            return;
        if (isShownControl(item)) {
            const QRectF shown = bounds.intersected(clip);
            if (!shown.isEmpty())
                found.append(shown);
        }
        const auto children = item->childItems();
        for (QQuickItem *child : children)
            visit(child, clip, opacity);
    }
};

} // namespace

QList<QRectF> shownControls(QQuickItem *layer, QQuickItem *into) {
    if (!layer || !into)
        return {};
    Walk walk{into, {}};
    walk.visit(layer, QRectF(0, 0, into->width(), into->height()), 1);
    return walk.found;
}

qreal clearToastY(QSizeF area, QSizeF toast, const QList<QRectF> &controls, qreal margin) {
    const qreal centre = (area.height() - toast.height()) / 2;
    // In a 400 x 700 area a 200 x 40 toast tries y = 330, then 610, then 50 with the default
    // margin. A control from y 340 to 360 in the middle rules out 330; one that merely touches the
    // box's edge does not count.
    const std::array<qreal, 3> places{centre, area.height() - toast.height() - margin, margin};
    const qreal x = (area.width() - toast.width()) / 2;
    for (const qreal y : places) {
        const QRectF box(QPointF(x, y), toast);
        bool clear = true;
        for (const QRectF &control : controls)
            clear = clear && !box.intersects(control);
        if (clear)
            return y;
    }
    return centre;
}

qreal ToastPlacement::centredY(QQuickItem *overlay, QQuickItem *layer, qreal width,
                               qreal height) const {
    if (!overlay)
        return 0;
    const QSizeF area(overlay->width(), overlay->height());
    return clearToastY(area, QSizeF(width, height), shownControls(layer, overlay));
}

} // namespace app
