/*
 * Draws the speed dial with QPainter: a full track, a gradient arc as long as the speed, the
 * needle, the scale numbers and the speed as text. One piecewise-linear scale turns a speed into
 * an angle, and arc, needle and numbers all rest on its marks, so they agree. Painting turns the
 * painter to the start of the ring for the arcs and the needle, then turns it back so that the
 * text stands upright.
 */
#include "app/pages/speedtest/speedgauge.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#include <array>
#include <cmath>

namespace app::pages::speedtest {

namespace {

constexpr std::array<double, 9> marks{0, 5, 10, 15, 20, 30, 50, 75, 100};
constexpr double intervalAngle = gaugeSweep / double(marks.size() - 1);
constexpr double radius = gaugeSize / 2;
constexpr double strokeWidth = 15;

void rotateAboutCentre(QPainter &painter, double degrees) {
    painter.translate(radius, radius);
    painter.rotate(degrees);
    painter.translate(-radius, -radius);
}

QGradientStops stops(QRgb first, QRgb second) {
    // The first colour holds up to 0.46, blends into the second until 0.82 and stays there.
    // fromRgba keeps the alpha byte, which the second colours use (0xA3).
    return {{0.18, QColor::fromRgba(first)},
            {0.46, QColor::fromRgba(first)},
            {0.82, QColor::fromRgba(second)},
            {0.82, QColor::fromRgba(second)}};
}

} // namespace

double gaugeAngleOf(double mbps) {
    if (std::isnan(mbps) || mbps < marks.front())
        return 0;
    if (mbps > marks.back())
        return gaugeSweep;
    for (size_t j = 0; j + 1 < marks.size(); ++j) {
        // 40 Mbps lies between 30 and 50, so j is 5 and the angle (5 + 10/20) * 33.75 = 185.625. A
        // speed on a mark matches the lower interval first; both neighbours give the same angle.
        if (marks[j] <= mbps && mbps <= marks[j + 1])
            return (double(j) + (mbps - marks[j]) / (marks[j + 1] - marks[j])) * intervalAngle;
    }
    return 0;
}

QGradientStops downloadGaugeGradient() {
    return stops(0xFF58E4CC, 0xA316C0FF);
}

QGradientStops uploadGaugeGradient() {
    return stops(0xFFFB53B6, 0xA3673DC4);
}

void paintSpeedGauge(QPainter &painter, const SpeedGaugeFrame &frame) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double angle = gaugeAngleOf(frame.value);
    // The pen is centred on its path, so the path is inset by half the stroke: 7.5 to 192.5 keeps
    // the ring inside the box.
    const QRectF ring(strokeWidth / 2, strokeWidth / 2, gaugeSize - strokeWidth,
                      gaugeSize - strokeWidth);

    rotateAboutCentre(painter, gaugeStartAngle);
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles counter-clockwise; the dial runs clockwise from its start.
    painter.setPen(QPen(frame.trackColour, strokeWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawArc(ring, 0, -int(std::lround(gaugeSweep * 16)));
    if (angle > 0) {
        QLinearGradient gradient(QPointF(ring.left(), radius), QPointF(ring.right(), radius));
        gradient.setStops(frame.gradient);
        painter.setPen(QPen(QBrush(gradient), strokeWidth, Qt::SolidLine, Qt::FlatCap));
        painter.drawArc(ring, 0, -int(std::lround(angle * 16)));
    }
    if (!frame.needle.isNull()) {
        painter.save();
        // The arc starts on the x axis but the needle image stands upright, hence the extra 90
        // degrees. After the shift by 53 it reaches from 60 units out to 7 behind the centre.
        rotateAboutCentre(painter, angle + 90);
        painter.translate(0, -53);
        painter.drawImage(QRectF(radius - 7, radius - 7, 14, 67), frame.needle);
        painter.restore();
    }
    rotateAboutCentre(painter, -gaugeStartAngle);

    QFont labelFont = frame.font;
    labelFont.setPixelSize(12);
    labelFont.setWeight(QFont::Medium);
    painter.setFont(labelFont);
    painter.setPen(frame.labelColour);
    for (size_t j = 0; j + 1 < marks.size(); ++j) {
        const double radians = (gaugeStartAngle + double(j) * intervalAngle) * M_PI / 180.0;
        // Mark 20 has j = 4, so 135 + 135 = 270 degrees, straight up: the point is (100, 30) and
        // the text box starts at (92, 20).
        const QPointF topLeft(radius + std::cos(radians) * (radius - 30) - 8,
                              radius + std::sin(radians) * (radius - 30) - 10);
        painter.drawText(QRectF(topLeft, QSizeF(30, 16)), Qt::AlignLeft | Qt::AlignTop,
                         QString::number(int(marks[j])));
    }

    QFont valueFont = frame.font;
    valueFont.setPixelSize(32);
    valueFont.setWeight(QFont::Light);
    painter.setFont(valueFont);
    painter.setPen(frame.valueColour);
    // The text shows the speed unclamped: 250 reads "250.00" while the arc stops at its full
    // sweep.
    painter.drawText(QRectF(0, 148.8, gaugeSize, 40), Qt::AlignHCenter | Qt::AlignTop,
                     QString::number(frame.value, 'f', 2));
    painter.restore();
}

} // namespace app::pages::speedtest
