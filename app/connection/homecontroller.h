#pragma once

#include "app/frame/pagecontroller.h"

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace app::connection {

// The controller of the home page (route "/home" and the first tab of the main shell): the
// connect button's state, the mode card and the sign-in banner, and the taps that start the flow.
class HomeController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the home page's binding")
    Q_PROPERTY(int connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(int connectType READ connectType NOTIFY connectTypeChanged)
    Q_PROPERTY(QVariantMap selectedLocation READ selectedLocation NOTIFY connectTypeChanged)
    Q_PROPERTY(bool windowFocused READ windowFocused NOTIFY windowFocusedChanged)
    Q_PROPERTY(bool signInBannerVisible READ signInBannerVisible NOTIFY signInBannerChanged)

public:
    explicit HomeController(QObject *parent = nullptr);

    void onInit() override;
    void onReady() override;

    [[nodiscard]] int connectionState() const;
    [[nodiscard]] int connectType() const;
    // The stored exit location, read anew each time: present, country, city, description,
    // isExclusive, iconUrl.
    [[nodiscard]] QVariantMap selectedLocation() const;
    [[nodiscard]] bool windowFocused() const;
    [[nodiscard]] bool signInBannerVisible() const;

    Q_INVOKABLE void connectButtonTapped();
    Q_INVOKABLE void modeCardTapped();
    Q_INVOKABLE void signInBannerTapped();

Q_SIGNALS:
    void connectionStateChanged();
    void connectTypeChanged();
    void windowFocusedChanged();
    void signInBannerChanged();
};

// Registers HomeController unless one is registered.
void homeBinding();

// What the home page's views ask of C++: the controller and the breathing curve.
class HomeViews : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static HomeViews &instance();
    static HomeViews *create(QQmlEngine *, QJSEngine *);

    // The page's controller, registered and created at the first call.
    Q_INVOKABLE HomeController *homeController();
    // The breathing ring's scale `seconds` after it started.
    Q_INVOKABLE double breathingScaleAt(double seconds) const;

private:
    HomeViews() = default;
};

// The cubic Bézier easing through (0, 0), (x1, y1), (x2, y2), (1, 1) at progress x in [0, 1].
[[nodiscard]] double cubicBezierEasing(double x1, double y1, double x2, double y2, double x);
// 1 + 0.12 × the ease-in curve of a clock that runs 1 s forwards, then 1 s backwards.
[[nodiscard]] double breathingScaleAt(double seconds);

} // namespace app::connection
