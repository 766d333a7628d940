/*
 * Turns a text into a grid of QR modules with libqrencode and paints that grid as black squares on
 * white. Setting the text encodes it once and stores the matrix; each repaint only reads the
 * stored matrix, scaled to the item's current size. The light border is part of the matrix, so
 * painting needs no separate margin.
 */
#include "app/pages/account/qrcodeitem.h"

#include <QPainter>

#include <qrencode.h>

#include <cmath>
#include <memory>

namespace app::accountpages {

QrMatrix encodeQrCode(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library choose the smallest symbol that fits. The result is null on
    // failure, and the deleter frees it on every return path.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    if (!code || code->width <= 0)
        return {};
    QrMatrix matrix;
    const int width = code->width;
    // A 21-module symbol gives 21 + 2 * 4 = 29 cells a side. Its module (0, 0) lands at row 4,
    // column 4, which is index 4 * 29 + 4 = 120; cells not written stay light.
    matrix.size = width + 2 * QrCodeItem::quietZone;
    matrix.dark.assign(std::size_t(matrix.size * matrix.size), false);
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            // Bit 0 of each byte is the module's colour; the other bits describe its role.
            const bool dark = (code->data[y * width + x] & 0x01) != 0;
            const int row = y + QrCodeItem::quietZone;
            const int column = x + QrCodeItem::quietZone;
            matrix.dark[std::size_t(row * matrix.size + column)] = dark;
        }
    }
    return matrix;
}

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
}

void QrCodeItem::setText(const QString &text) {
    if (text == m_text)
        return;
    m_text = text;
    m_matrix = encodeQrCode(text);
    Q_EMIT textChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter) {
    // Scanners want dark modules on light ground in either theme.
    painter->fillRect(boundingRect(), Qt::white);
    if (m_matrix.isEmpty())
        return;
    // The symbol is the largest centred square: a 300 x 200 item gives side 200, left 50, top 0.
    // With 29 cells a module is about 6.9 wide, so the edges fall at 50, 57, 64, 71, 78, 84 and
    // widths vary between 6 and 7 pixels.
    const double side = std::min(width(), height());
    const double module = side / m_matrix.size;
    const double left = (width() - side) / 2;
    const double top = (height() - side) / 2;
    // Edges rounded to whole pixels, so neighbouring modules meet without seams.
    auto edge = [module](double origin, int index) { return std::round(origin + index * module); };
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::black);
    for (int y = 0; y < m_matrix.size; ++y) {
        for (int x = 0; x < m_matrix.size; ++x) {
            if (!m_matrix.isDark(x, y))
                continue;
            const double x0 = edge(left, x);
            const double y0 = edge(top, y);
            painter->drawRect(QRectF(x0, y0, edge(left, x + 1) - x0, edge(top, y + 1) - y0));
        }
    }
}

} // namespace app::accountpages
