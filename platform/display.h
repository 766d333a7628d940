#pragma once

#include <QPoint>
#include <QSize>

namespace platform {

// Dots per inch of the monitor nearest to `point` (physical pixels); 96 is scale 1.
int monitorDpiNearest(QPoint point);

// The client area of a full-screen window on the primary monitor, in physical pixels.
QSize fullScreenArea();

// Physical pixels per logical pixel of the monitor nearest to `point`.
double devicePixelRatioNearest(QPoint point);

} // namespace platform
