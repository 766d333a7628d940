#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace app {

// When a ClosableDialogFrame runs its dialog's lifecycle hook: the dialog decides.
class DialogLifecycle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("an enum holder")

public:
    enum Moment {
        // The first time the frame is visible in a window.
        WhenShown,
        // When the frame goes (the dialog closed or its page left).
        WhenGone,
    };
    Q_ENUM(Moment)
};

} // namespace app
