/*
 * Answers DPI, scale and usable size in physical pixels from Qt's screen list, which needs a live
 * QGuiApplication. Both point queries pick their screen through screenNearest() and fall back to
 * 96 DPI or a ratio of 1.0 when there is no screen.
 */
#include "platform/display.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace platform {

namespace {

QScreen *screenNearest(QPoint physical) {
    QScreen *nearest = QGuiApplication::primaryScreen();
    // Negative means that no distance was measured yet. Distances are squared and run to the
    // screen's centre, in 64 bits because the square of a large offset can overflow an int.
    qint64 best = -1;
    for (QScreen *screen : QGuiApplication::screens()) {
        const qreal ratio = screen->devicePixelRatio();
        const QRect g = screen->geometry();
        const QRect physicalGeometry(QPoint(int(g.x() * ratio), int(g.y() * ratio)),
                                     QSize(int(g.width() * ratio), int(g.height() * ratio)));
        if (physicalGeometry.contains(physical))
            return screen;
        const QPoint d = physicalGeometry.center() - physical;
        const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (best < 0 || distance < best) {
            best = distance;
            nearest = screen;
        }
    }
    return nearest;
}

} // namespace

int monitorDpiNearest(QPoint point) {
    QScreen *screen = screenNearest(point);
    if (!screen)
        return 96;
    // A ratio of 1.5 with 96 logical dots per inch gives 144.
    return int(
        std::lround(96.0 * screen->devicePixelRatio() * screen->logicalDotsPerInch() / 96.0));
}

QSize fullScreenArea() {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const qreal ratio = screen->devicePixelRatio();
    const QSize area = screen->availableSize();
    return {int(area.width() * ratio), int(area.height() * ratio)};
}

double devicePixelRatioNearest(QPoint point) {
    QScreen *screen = screenNearest(point);
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace platform
