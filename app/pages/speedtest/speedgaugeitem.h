#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace app::pages::speedtest {

// The dial as a view: paints the frame of `value` with the download or the upload colours.
class SpeedGauge : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool upload READ upload WRITE setUpload NOTIFY uploadChanged)
    Q_PROPERTY(QColor trackColor MEMBER m_trackColour NOTIFY coloursChanged)
    Q_PROPERTY(QColor valueColor MEMBER m_valueColour NOTIFY coloursChanged)
    Q_PROPERTY(QColor labelColor MEMBER m_labelColour NOTIFY coloursChanged)
    // False until the needle image is decoded; the pages show nothing before.
    Q_PROPERTY(bool ready READ ready CONSTANT)

public:
    explicit SpeedGauge(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    [[nodiscard]] double value() const { return m_value; }
    void setValue(double value);
    [[nodiscard]] bool upload() const { return m_upload; }
    void setUpload(bool upload);
    [[nodiscard]] bool ready() const { return !m_needle.isNull(); }

    // The needle, drawn from the project's art at the size the dial draws it.
    [[nodiscard]] static QImage needleImage();

Q_SIGNALS:
    void valueChanged();
    void uploadChanged();
    void coloursChanged();

private:
    double m_value = 0;
    bool m_upload = false;
    QColor m_trackColour = QColor(0xEE, 0xF0, 0xF3);
    QColor m_valueColour = Qt::black;
    QColor m_labelColour = Qt::gray;
    QImage m_needle;
};

} // namespace app::pages::speedtest
