#pragma once

#include <QList>
#include <QRect>
#include <QString>

namespace e2e {

// What a program shows as text, read as a screen reader reads it: through the program's
// accessibility bridge, which the program opens on the bus whose address the display's root
// window names (AT_SPI_BUS). The walk puts that address on its private display before the
// program starts and reads the program's tree on the same bus.
class AccessibleTexts {
public:
    struct Text {
        QString text;
        // Where it lies on the screen.
        QRect box;
    };

    // Reads the tree of the program with process id `pid` on the bus at `busAddress`.
    AccessibleTexts(QString busAddress, qint64 pid);
    ~AccessibleTexts();
    AccessibleTexts(const AccessibleTexts &) = delete;
    AccessibleTexts &operator=(const AccessibleTexts &) = delete;

    // The texts of every showing element of the program's windows in the tree's order; empty
    // while the program's bridge is not up.
    [[nodiscard]] QList<Text> shown() const;

private:
    [[nodiscard]] QString programName() const;

    QString m_connectionName;
    qint64 m_pid;
};

} // namespace e2e
