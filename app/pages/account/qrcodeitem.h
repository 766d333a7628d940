#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace app::accountpages {

// The modules of a QR symbol, row by row, true for dark, with the quiet zone of four light
// modules around it.
struct QrMatrix {
    int size = 0;
    std::vector<bool> dark;

    [[nodiscard]] bool isDark(int x, int y) const { return dark[std::size_t(y * size + x)]; }
    [[nodiscard]] bool isEmpty() const { return size == 0; }
};

// The symbol of `text` (byte mode, error correction M); empty when the text cannot be encoded.
[[nodiscard]] QrMatrix encodeQrCode(const QString &text);

// A QR code drawn on the spot from its text, so the secret it carries never leaves the process
// as an image address.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    static constexpr int quietZone = 4;

    explicit QrCodeItem(QQuickItem *parent = nullptr);

    [[nodiscard]] const QString &text() const { return m_text; }
    void setText(const QString &text);
    [[nodiscard]] const QrMatrix &matrix() const { return m_matrix; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();

private:
    QString m_text;
    QrMatrix m_matrix;
};

} // namespace app::accountpages
