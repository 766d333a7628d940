// The speed dial: the angles of its scale and what a painted frame shows where.
#include "app/pages/speedtest/speedgauge.h"
#include "app/pages/speedtest/speedgaugeitem.h"

#include <QGuiApplication>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace app::pages::speedtest;

namespace {

// Light grey against a black value arc, so that a ring pixel clearly belongs to one or the other.
const QColor track(0xDD, 0xDD, 0xDD);

// A frame of `value` painted on white, the needle left out unless asked for.
QImage paintedAt(double value, bool withNeedle = false) {
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    SpeedGaugeFrame frame;
    frame.value = value;
    frame.trackColour = track;
    frame.valueColour = Qt::black;
    frame.labelColour = Qt::darkGray;
    if (withNeedle)
        frame.needle = SpeedGauge::needleImage();
    paintSpeedGauge(painter, frame);
    // Painting has to end before the image is handed out and read.
    painter.end();
    return image;
}

// The pixel in the middle of the ring at `degrees` along the dial.
QColor ringAt(const QImage &image, double degrees) {
    // Image rows grow downwards, so a growing angle runs clockwise. The top of the ring lies 135
    // degrees along the dial.
    const double radians = (gaugeStartAngle + degrees) * M_PI / 180.0;
    // The picture's centre is at 100, 100; a radius of 92.5 is halfway across a ring 15 wide that
    // touches the edge.
    const double middle = 100 - 7.5;
    return image.pixelColor(int(std::lround(100 + std::cos(radians) * middle)),
                            int(std::lround(100 + std::sin(radians) * middle)));
}

// A small tolerance per channel absorbs the rounding of smoothed edges; black is far outside it.
bool isTrack(const QColor &colour) {
    return std::abs(colour.red() - track.red()) < 6 &&
           std::abs(colour.green() - track.green()) < 6 &&
           std::abs(colour.blue() - track.blue()) < 6;
}

} // namespace

class TestSpeedGauge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void angles_data();
    void angles();
    void valueArcEndsAtTheValue_data();
    void valueArcEndsAtTheValue();
    void numberAndNeedleAreDrawn();
};

void TestSpeedGauge::angles_data() {
    QTest::addColumn<double>("mbps");
    QTest::addColumn<double>("degrees");
    QTest::newRow("0") << 0.0 << 0.0;
    QTest::newRow("5 on its label") << 5.0 << 33.75;
    QTest::newRow("12.5") << 12.5 << 84.375;
    QTest::newRow("20 is half the ring") << 20.0 << 135.0;
    QTest::newRow("30 on its label") << 30.0 << 168.75;
    QTest::newRow("50 on its label") << 50.0 << 202.5;
    QTest::newRow("75 on its label") << 75.0 << 236.25;
    QTest::newRow("100 fills the ring") << 100.0 << 270.0;
    QTest::newRow("250") << 250.0 << 270.0;
    QTest::newRow("negative") << -1.0 << 0.0;
    // NaN fails every ordering comparison, so a plain limit to the range could let it through.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0.0;
}

void TestSpeedGauge::angles() {
    QFETCH(double, mbps);
    QTEST(gaugeAngleOf(mbps), "degrees");
}

void TestSpeedGauge::valueArcEndsAtTheValue_data() {
    QTest::addColumn<double>("mbps");
    QTest::newRow("0: no value arc") << 0.0;
    QTest::newRow("12.5") << 12.5;
    QTest::newRow("20") << 20.0;
    QTest::newRow("75") << 75.0;
}

void TestSpeedGauge::valueArcEndsAtTheValue() {
    QFETCH(double, mbps);
    const QImage image = paintedAt(mbps);
    const double end = gaugeAngleOf(mbps);
    for (double degrees = 3; degrees < 268; degrees += 6) {
        // Near the end of the arc a pixel may mix both colours. For 12.5 the arc ends at 84.375,
        // so the sample at 87 is skipped while 81 is still checked.
        if (std::abs(degrees - end) < 3)
            continue;
        const QColor colour = ringAt(image, degrees);
        QVERIFY2(isTrack(colour) == (degrees > end),
                 qPrintable(QStringLiteral("%1 degrees: %2").arg(degrees).arg(colour.name())));
    }
    // Outside the ring nothing is painted.
    QCOMPARE(image.pixelColor(3, 3), QColor(Qt::white));
    // This point is 98 from the centre, as far out as the ring itself, but lies in the quarter at
    // the bottom that the 270 degree dial leaves open.
    QCOMPARE(image.pixelColor(100, 198), QColor(Qt::white));
}

void TestSpeedGauge::numberAndNeedleAreDrawn() {
    auto darkPixelsIn = [](const QImage &image, const QRect &area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        return count;
    };
    const QRect numberLine(20, 150, 160, 38);
    const QImage small = paintedAt(0);
    const QImage wide = paintedAt(250);
    // At 0 the ring is all track grey, too light to count as dark.
    QVERIFY(darkPixelsIn(small, numberLine) > 50);
    // "250.00" has more figures than "0.00".
    QVERIFY(darkPixelsIn(wide, numberLine) > darkPixelsIn(small, numberLine));

    QVERIFY(!SpeedGauge::needleImage().isNull());
    // At 20 Mbps the needle points straight up from the centre.
    const QImage needle = paintedAt(20, true);
    QVERIFY(qGray(needle.pixel(100, 60)) < 128);
    // The same pixel is light without the needle, so the dark one above comes from the needle
    // alone.
    QVERIFY(qGray(paintedAt(20).pixel(100, 60)) > 200);
}

// Drawing the number needs fonts, which Qt offers only once a QGuiApplication exists.
int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    TestSpeedGauge test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_speedgauge.moc"
