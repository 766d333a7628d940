#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

// Makes a top-level window findable by its class name and title, as the system's window list does
// on Windows. On this machine the window listens on a per-user local socket named after its class;
// a finder connects, compares the title and sends show and foreground requests.
class WindowBeacon : public QObject {
    Q_OBJECT
public:
    struct Requests {
        std::function<void()> showNormal;
        std::function<void()> bringToForeground;
    };

    ~WindowBeacon() override;
    virtual void setTitle(const QString &title) = 0;

    static std::unique_ptr<WindowBeacon> publish(const QString &className, const QString &title,
                                                 Requests requests);

protected:
    WindowBeacon() = default;
};

// A window found by WindowFinder; requests go to the window's own process.
class FoundWindow {
public:
    virtual ~FoundWindow() = default;
    virtual bool showNormal() = 0;
    virtual bool setForeground() = 0;
};

class WindowFinder {
public:
    virtual ~WindowFinder() = default;
    virtual std::unique_ptr<FoundWindow> findWindow(const QString &className,
                                                    const QString &title) = 0;
};

std::unique_ptr<WindowFinder> createWindowFinder();

// Path of the local socket a window of `className` listens on.
QString windowBeaconPath(const QString &className);

} // namespace platform
