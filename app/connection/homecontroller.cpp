/*
 * Puts the session's shared state in front of the home page and passes the page's taps on to the
 * connect flow. The controller keeps no copy of that state: listeners only emit change signals,
 * and the getters read the session anew. Slow work started by a tap runs as a detached task, so
 * the tap returns without waiting for it. A process-wide view object gives QML access to the
 * controller and to the breathing animation's scale.
 */
#include "app/connection/homecontroller.h"

#include "app/connection/connectflow.h"
#include "app/connection/connectionhooks.h"
#include "app/coreconfig/configgeneration.h"
#include "app/frame/applogger.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/detachedtask.h"
#include "app/frame/maincontroller.h"
#include "app/frame/sessionstate.h"
#include "app/locations/exitlocations.h"

#include <QQmlEngine>

#include <cmath>

namespace app::connection {

HomeController::HomeController(QObject *parent) : BasePageController(parent) {
    // The home page lives inside the main shell, whose controller must exist; the services a
    // connect generates its configuration through are made ready with the page.
    ControllerRegistry::instance().find<MainController>();
    coreconfig::ensureGenerationServices();
    auto &session = SessionState::instance();
    session.connectionState().listen(
        this, [this](const ConnectionState &) { Q_EMIT connectionStateChanged(); });
    session.connectType().listen(this,
                                 [this](const ConnectType &) { Q_EMIT connectTypeChanged(); });
    session.windowFocused().listen(this, [this](const bool &) { Q_EMIT windowFocusedChanged(); });
    // The banner's visibility combines two session values, so a change of either one must emit the
    // signal.
    session.signState().listen(this, [this](const SignState &) { Q_EMIT signInBannerChanged(); });
    session.webSignInPending().listen(this, [this](const bool &) { Q_EMIT signInBannerChanged(); });
}

void HomeController::onInit() {
    setName(QStringLiteral("home page"));
    auto &session = SessionState::instance();
    session.signState().listen(this, [](const SignState &state) {
        if (state == SignState::signIn())
            startSignedInServices();
    });
    BasePageController::onInit();
    session.rulesReloadNeeded().listen(this, [](const bool &value) {
        startDetached(onRulesReloadFlagChanged(value), QStringLiteral("onRulesReloadFlagChanged"));
    });
}

void HomeController::onReady() {
    BasePageController::onReady();
    // The listener of onInit answers changes of the sign state; this covers a user already signed
    // in when the page becomes ready. The hook can therefore run more than once.
    if (isSignedIn())
        startSignedInServices();
}

int HomeController::connectionState() const {
    return SessionState::instance().connectionState().value().state();
}

int HomeController::connectType() const {
    return int(SessionState::instance().connectType().value());
}

QVariantMap HomeController::selectedLocation() const {
    std::optional<DropOffPoint> location;
    // A stored selection that cannot be read shows as none; the next confirm writes it anew.
    try {
        location = locations::loadSelectedLocation();
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("selected location unreadable: ") +
                      QString::fromUtf8(error.what()));
    }
    QVariantMap map = location ? locations::locationCardFields(*location) : QVariantMap();
    // Inserted in both cases, so the page can tell an empty selection from a filled one without
    // probing the card's fields.
    map.insert(QStringLiteral("present"), location.has_value());
    return map;
}

bool HomeController::windowFocused() const {
    return SessionState::instance().windowFocused().value();
}

bool HomeController::signInBannerVisible() const {
    return isSignedOut() && SessionState::instance().webSignInPending().value();
}

void HomeController::connectButtonTapped() {
    onConnectButtonTap();
}

void HomeController::modeCardTapped() {
    startDetached(onModeCardTap(), QStringLiteral("onModeCardTap"));
}

void HomeController::signInBannerTapped() {
    startDetached(openSignInPage(), QStringLiteral("openSignInPage"));
}

void homeBinding() {
    ControllerRegistry::instance().registerLazily<HomeController>(
        [] { return std::make_unique<HomeController>(); });
}

HomeViews &HomeViews::instance() {
    // Never deleted, so the reference stays valid until the process ends.
    static HomeViews *views = new HomeViews;
    return *views;
}

HomeViews *HomeViews::create(QQmlEngine *, QJSEngine *) {
    // Without this the QML engine would own the singleton and delete it on its own shutdown,
    // leaving the static pointer dangling.
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

HomeController *HomeViews::homeController() {
    // Runs before every lookup, so the factory is known by the time find needs it.
    homeBinding();
    return ControllerRegistry::instance().find<HomeController>();
}

double HomeViews::breathingScaleAt(double seconds) const {
    // The qualifier picks the free function; an unqualified call would find this member and
    // recurse.
    return connection::breathingScaleAt(seconds);
}

// Solves the x curve for its parameter, then evaluates the y curve there. The control x values
// must lie in 0..1, or x may not be monotonic. With (0.42, 0, 1, 1) and x = 0.5 the parameter is
// about 0.374 and the result about 0.315.
double cubicBezierEasing(double x1, double y1, double x2, double y2, double x) {
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    const auto bezier = [](double p1, double p2, double t) {
        const double u = 1 - t;
        // The end points are fixed at 0 and 1, so the first Bernstein term vanishes and the last
        // is plain t cubed.
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    // The x curve rises monotonically, so halving finds the parameter to well below a pixel.
    double low = 0, high = 1, t = x;
    for (int i = 0; i < 60; ++i) {
        t = (low + high) / 2;
        if (bezier(x1, x2, t) < x)
            low = t;
        else
            high = t;
    }
    return bezier(y1, y2, t);
}

double breathingScaleAt(double seconds) {
    // One breath lasts two seconds, the second half mirroring the first: 0.5 s and 1.5 s both give
    // about 1.038, 1 s gives the peak 1.12, and 2 s is back at 1. Negative times count as 0.
    const double phase = std::fmod(std::max(seconds, 0.0), 2.0);
    const double position = phase <= 1.0 ? phase : 2.0 - phase;
    return 1.0 + 0.12 * cubicBezierEasing(0.42, 0.0, 1.0, 1.0, position);
}

} // namespace app::connection
