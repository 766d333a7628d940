/*
 * Puts the dial into QML as a painted item. The properties hold what a frame shows; a changed
 * value, direction or colour schedules a repaint, in which paint() packs them into a frame for
 * paintSpeedGauge.
 */
#include "app/pages/speedtest/speedgaugeitem.h"

#include "app/pages/speedtest/speedgauge.h"

#include <QPainter>
#include <QSvgRenderer>

namespace app::pages::speedtest {

SpeedGauge::SpeedGauge(QQuickItem *parent) : QQuickPaintedItem(parent), m_needle(needleImage()) {
    setImplicitSize(gaugeSize, gaugeSize);
    setAntialiasing(true);
    // The colours are MEMBER properties without setters, so their notify signal is the place to
    // ask for a repaint.
    connect(this, &SpeedGauge::coloursChanged, this, [this] { update(); });
}

QImage SpeedGauge::needleImage() {
    // Rendered once, at the first call, and shared by later ones. A null image from an invalid SVG
    // is kept as well: ready() then stays false.
    static const QImage image = [] {
        QSvgRenderer renderer(QStringLiteral(":/assets/images/speed_test_point.svg"));
        // Twice the drawn size, so the needle stays sharp when it turns.
        QImage rendered(28, 134, QImage::Format_ARGB32_Premultiplied);
        rendered.fill(Qt::transparent);
        if (!renderer.isValid())
            return QImage();
        QPainter painter(&rendered);
        renderer.render(&painter);
        return rendered;
    }();
    return image;
}

void SpeedGauge::setValue(double value) {
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT valueChanged();
    update();
}

void SpeedGauge::setUpload(bool upload) {
    if (upload == m_upload)
        return;
    m_upload = upload;
    Q_EMIT uploadChanged();
    update();
}

void SpeedGauge::paint(QPainter *painter) {
    SpeedGaugeFrame frame;
    frame.value = m_value;
    frame.gradient = m_upload ? uploadGaugeGradient() : downloadGaugeGradient();
    frame.trackColour = m_trackColour;
    frame.valueColour = m_valueColour;
    frame.labelColour = m_labelColour;
    frame.needle = m_needle;
    paintSpeedGauge(*painter, frame);
}

} // namespace app::pages::speedtest
