#pragma once

#include <QColor>
#include <QFont>
#include <QGradientStops>
#include <QImage>

class QPainter;

namespace app::pages::speedtest {

// The dial of the speed tests: a 270-degree ring whose scale gives each of its eight intervals
// the same angle (0 to 20 Mbps fill half of it).
inline constexpr double gaugeSize = 200;
inline constexpr double gaugeSweep = 270;
inline constexpr double gaugeStartAngle = 135;

// Degrees from the start of the ring for a speed in Mbps: 0 below 0 or for NaN, 270 above 100.
[[nodiscard]] double gaugeAngleOf(double mbps);

[[nodiscard]] QGradientStops downloadGaugeGradient();
[[nodiscard]] QGradientStops uploadGaugeGradient();

// What one frame of the dial shows.
struct SpeedGaugeFrame {
    double value = 0;
    QGradientStops gradient = downloadGaugeGradient();
    QColor trackColour;
    QColor valueColour;
    QColor labelColour;
    QFont font; // the family; sizes and weights are the dial's own
    QImage needle;
};

// Paints the dial into the 200 × 200 box at the painter's origin.
void paintSpeedGauge(QPainter &painter, const SpeedGaugeFrame &frame);

} // namespace app::pages::speedtest
