// Long backend lists on their pages: the connect-mode page with 50,000 exit locations, the ticket
// list with 10,000 tickets, the device list with 10,000 devices, the application-optimization page
// with 10,000 applications, the rules tab with 10,000 rules and the speed-test target page with
// 50,000 exit locations, each against the same page with 2 entries. Each case runs in a process of
// its own (this program started again with --case), on an offscreen window with the backend
// stand-in in the same process, and reports how far the resident memory grew from before the page
// was opened to when its list is drawn, and how long a tap on the back arrow takes until the page
// has left and the next frame is drawn. For the exit locations it also reports the longest time the
// event loop was held from when the drawn page starts loading its list until the list is drawn (the
// median of three runs): the reply is decoded and grouped meanwhile, and every frame waits for the
// loop. The speed-test target page is opened by a tap on the speed-test home's card once the home
// has loaded its list; for it the program reports the longest hold from that tap until its
// drop-down holds the list, and how long a tap on the URL/IP segment and a keystroke in the URL
// field take until the next frame shows them.
#include "bench/figures.h"
#include "tests/api/backendfixture.h"
#include "tests/pages/pagestestenv.h"

#include "app/account/install.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/locations/exitlocations.h"
#include "app/pages/account/devicescontroller.h"
#include "app/pages/account/install.h"
#include "app/pages/locations/appoptimizationcontroller.h"
#include "app/pages/locations/install.h"
#include "app/pages/locations/locationtabcontroller.h"
#include "app/pages/locations/rulestabcontroller.h"
#include "app/pages/speedtest/install.h"
#include "app/pages/speedtest/speedteststart.h"
#include "app/pages/support/install.h"
#include "app/pages/support/ticketcontrollers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_ConnectionPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_LocationsPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_AccountPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SupportPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SpeedTestPlugin)

using nlohmann::ordered_json;

namespace {

constexpr int loadBoundMs = 120000;

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

vendorsim::BackendAccount &demoAccount() {
    return BackendFixture::instance().server().accounts().at(
        QString::fromLatin1(vendorsim::BackendServer::demoEmail));
}

const char *const continents[] = {"Asia",          "Europe",        "Africa",
                                  "North America", "South America", "Oceania"};

// Entries of the size the backend sends (about 145 bytes each).
void seed(const QString &list, int count) {
    auto &server = BackendFixture::instance().server();
    if (list == QLatin1String("locations") || list == QLatin1String("speedtest")) {
        ordered_json entries = ordered_json::array();
        for (int i = 0; i < count; ++i) {
            ordered_json entry = ordered_json::object();
            entry["city"] = "City " + std::to_string(i);
            entry["country"] = "Country " + std::to_string(i % 200);
            entry["continent"] = continents[i % 6];
            entry["QNodeCode"] = "node-" + std::to_string(i);
            entry["description"] = "Line " + std::to_string(i);
            entry["status"] = "online";
            entry["outBound"] = "127.0.0.1";
            entries.push_back(std::move(entry));
        }
        // The free lines of a signed-out user: a plain reply (the encrypted one of 50,000 would
        // pass the reply bound). Made here once, so that the stand-in's own work in this process
        // does not count as the client's.
        server.setFault(QStringLiteral("/vantoClient/api/c-end/store/free-lines"),
                        vendorsim::Fault::successEnvelope(entries));
        server.dropOffPoints() = std::move(entries);
    } else if (list == QLatin1String("apps")) {
        std::map<QString, bool> apps;
        for (int i = 0; i < count; ++i)
            apps.emplace(QStringLiteral("app-%1").arg(i, 5, 10, QLatin1Char('0')), i % 2 == 0);
        demoAccount().acceleratedApps = std::move(apps);
    } else if (list == QLatin1String("rules")) {
        ordered_json entries = ordered_json::array();
        for (int i = 0; i < count; ++i) {
            ordered_json rule = ordered_json::object();
            rule["accelerateZone"] = "de-fra-1";
            rule["description"] = "site-" + std::to_string(i) + ".example.org";
            rule["ruleType"] = "Domain";
            rule["city"] = "Frankfurt";
            entries.push_back(std::move(rule));
        }
        demoAccount().customRules = std::move(entries);
        app::SessionState::instance().connectType() = app::ConnectType::strategy;
    } else if (list == QLatin1String("tickets")) {
        ordered_json entries = ordered_json::array();
        for (int i = 0; i < count; ++i) {
            ordered_json ticket = demoAccount().tickets.at(0);
            ticket["orderId"] = 1000 + i;
            ticket["feedbackContent"] =
                "The connection drops at night, report " + std::to_string(i);
            entries.push_back(std::move(ticket));
        }
        demoAccount().tickets = std::move(entries);
    } else {
        ordered_json entries = ordered_json::array();
        for (int i = 0; i < count; ++i) {
            ordered_json device = demoAccount().devices.at(0);
            device["deviceID"] = std::to_string(100 + i);
            device["code"] = "device-" + std::to_string(i);
            device["name"] = "Device " + std::to_string(i);
            entries.push_back(std::move(device));
        }
        demoAccount().devices = std::move(entries);
    }
}

struct CaseRun {
    const char *route;
    const char *page;
    std::function<bool()> loaded;
    // Once the page is built and drawn and its list loads (the exit locations only).
    std::function<bool()> loading = {};
    // The page the measured one is opened from, shown and loaded before anything is measured;
    // the measured page is then opened by a tap on `opener`. None: the page's route is opened.
    const char *fromRoute = nullptr;
    const char *opener = nullptr;
    std::function<bool()> fromLoaded = {};
};

CaseRun caseRun(const QString &list, int count) {
    auto &registry = app::ControllerRegistry::instance();
    if (list == QLatin1String("locations")) {
        using app::locationpages::LocationTabController;
        return {"/connectMode", "connectModePage",
                [&registry, count] {
                    auto *tab = registry.find<LocationTabController>();
                    return tab && !tab->loading() && tab->locations()->count() >= count;
                },
                [&registry] {
                    return registry.isCreated(&LocationTabController::staticMetaObject) &&
                           registry.find<LocationTabController>()->loading();
                }};
    }
    if (list == QLatin1String("speedtest")) {
        using app::pages::speedtest::SpeedTestAccelerateController;
        using app::pages::speedtest::SpeedTestController;
        CaseRun run{"/speedTestAccelerate", "speedTestAcceleratePage", [&registry, count] {
                        auto *page = registry.find<SpeedTestAccelerateController>();
                        return page && !page->loading() && page->locations().size() >= count;
                    }};
        run.fromRoute = "/speedTestMain";
        run.opener = "accelerateTestCard";
        run.fromLoaded = [&registry] {
            auto *home = registry.find<SpeedTestController>();
            return home && !home->loading() && !home->locations().isEmpty();
        };
        return run;
    }
    if (list == QLatin1String("apps")) {
        return {"/appOptimization", "appOptimizationPage", [&registry, count] {
                    auto *page = registry.find<app::locationpages::AppOptimizationController>();
                    return page && !page->loading() && page->apps()->count() >= count;
                }};
    }
    if (list == QLatin1String("rules")) {
        return {"/connectMode", "connectModePage", [&registry, count] {
                    auto *tab = registry.find<app::locationpages::RulesTabController>();
                    return tab && !tab->loading() && tab->rules()->count() >= count;
                }};
    }
    if (list == QLatin1String("tickets")) {
        return {"/reportRecordList", "reportListPage", [&registry, count] {
                    auto *page = registry.find<app::support::ReportListController>();
                    return page && page->ticketList().size() >= count;
                }};
    }
    return {"/deviceList", "deviceListPage", [&registry, count] {
                auto *page = registry.find<app::accountpages::DeviceListController>();
                return page && int(page->devices().size()) >= count;
            }};
}

// Waits until `done` holds and a frame has been drawn after that; false past the bound.
bool waitForFrameAfter(QQuickWindow *window, const std::function<bool()> &done, int boundMs) {
    bool swapped = false;
    const auto connection =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = done(); });
    window->update();
    const bool ok = QTest::qWaitFor([&] { return swapped; }, boundMs);
    QObject::disconnect(connection);
    return ok;
}

QCoro::Task<> openRoute(QString route) {
    co_await app::Navigator::instance().openRoute(route);
}

int runCase(const QString &list, int count) {
    seed(list, count);
    QCoro::waitFor(app::loadPreferenceStore());
    BackendFixture::instance().signInDemoAccount();
    // The rules tab shows the rules of a signed-in user only.
    if (list == QLatin1String("rules"))
        app::SessionState::instance().signState() = app::SignState::signIn();
    app::account::install();
    app::accountpages::install();
    app::locationpages::install();
    app::support::install();
    app::pages::speedtest::install();
    pagestest::RootViewWindow window;
    const QString failure = window.openRootView();
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "root view: %s\n", qPrintable(failure));
        return 1;
    }
    const CaseRun run = caseRun(list, count);
    std::optional<QCoro::Task<>> from;
    if (run.fromRoute) {
        from.emplace(openRoute(QString::fromLatin1(run.fromRoute)));
        if (!waitForFrameAfter(window.view.get(), run.fromLoaded, loadBoundMs)) {
            std::printf("case %s %d: %s did not load\n", qPrintable(list), count, run.fromRoute);
            return 2;
        }
    }
    QTest::qWait(500);
    malloc_trim(0);
    const double before = residentMiB();

    // A timer that would fire every millisecond: the longest gap between two of its turns, from
    // when the list starts loading, is the longest the loop was held while the list came.
    QElapsedTimer sinceTurn;
    qint64 longestHoldMs = 0;
    bool counting = false;
    QTimer turns;
    turns.setTimerType(Qt::PreciseTimer);
    turns.setInterval(1);
    QObject::connect(&turns, &QTimer::timeout, &turns, [&] {
        if (counting)
            longestHoldMs = std::max(longestHoldMs, sinceTurn.elapsed());
        else
            counting = !run.loading || run.loading();
        sinceTurn.restart();
    });
    sinceTurn.start();
    turns.start();
    QElapsedTimer shown;
    shown.start();
    std::optional<QCoro::Task<>> opening;
    if (run.opener)
        window.clickAt(window.find(run.opener, true));
    else
        opening.emplace(openRoute(QString::fromLatin1(run.route)));
    if (!waitForFrameAfter(window.view.get(), run.loaded, loadBoundMs)) {
        std::printf("case %s %d: the list was not shown within %d s\n", qPrintable(list), count,
                    loadBoundMs / 1000);
        return 2;
    }
    const double loadMs = double(shown.elapsed());
    turns.stop();
    if (counting)
        longestHoldMs = std::max(longestHoldMs, sinceTurn.elapsed());
    // The page's slide-in and the first rows' pictures settle.
    QTest::qWait(800);
    // What is still in use: the heap freed on the way (the reply's text, the stand-in's own
    // buffers) goes back to the system, as the program hands it back once its pages are drawn.
    malloc_trim(0);
    const double after = residentMiB();

    // The target page: a tap that shows the URL field, then a keystroke in it.
    double segmentTapMs = -1;
    double keystrokeMs = -1;
    if (list == QLatin1String("speedtest")) {
        QElapsedTimer answer;
        answer.start();
        window.clickAt(window.find("urlSegment", true));
        if (waitForFrameAfter(
                window.view.get(), [&] { return window.find("urlField", true) != nullptr; },
                loadBoundMs))
            segmentTapMs = double(answer.elapsed());
        QQuickItem *field = window.find("urlField", true);
        if (field) {
            window.clickAt(field);
            if (!QTest::qWaitFor([field] { return field->hasActiveFocus(); }, 5000))
                std::printf("case %s %d: the URL field took no focus\n", qPrintable(list), count);
            auto *page = app::ControllerRegistry::instance()
                             .find<app::pages::speedtest::SpeedTestAccelerateController>();
            answer.restart();
            QTest::keyClick(window.view.get(), Qt::Key_H);
            if (waitForFrameAfter(
                    window.view.get(), [page] { return page && page->url() == QLatin1String("h"); },
                    loadBoundMs))
                keystrokeMs = double(answer.elapsed());
        }
    }

    QQuickItem *back = nullptr;
    for (QQuickItem *item : window.findAll("backButton", true)) {
        QQuickItem *page = window.find(run.page, true);
        if (page && page->isAncestorOf(item))
            back = item;
    }
    if (!back) {
        std::printf("case %s %d: no back arrow on the page\n", qPrintable(list), count);
        return 3;
    }
    const QString route = QString::fromLatin1(run.route);
    QElapsedTimer tap;
    tap.start();
    window.clickAt(back);
    const bool left = waitForFrameAfter(
        window.view.get(), [&] { return app::Navigator::instance().currentRouteName() != route; },
        loadBoundMs);
    const double tapMs = double(tap.elapsed());
    std::printf("case %s %d: shown after %.0f ms, the loop held at most %lld ms, resident memory "
                "grew %.2f MiB, the tap answered after %.2f ms%s\n",
                qPrintable(list), count, loadMs, qint64(longestHoldMs), after - before, tapMs,
                left ? "" : " (the page did not leave)");
    std::printf("result %.3f %.3f %lld %.3f %.3f\n", after - before, left ? tapMs : 1e9,
                qint64(longestHoldMs), segmentTapMs < 0 ? 1e9 : segmentTapMs,
                keystrokeMs < 0 ? 1e9 : keystrokeMs);
    std::fflush(stdout);
    window.closeRootView();
    return 0;
}

struct Result {
    double growthMiB = 0;
    double tapMs = 0;
    double longestHoldMs = 0;
    // The speed-test target page only.
    double segmentTapMs = 0;
    double keystrokeMs = 0;
    bool ok = false;
};

Result runChild(const QString &program, const QString &list, int count) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("--case"), list, QString::number(count)});
    Result result;
    if (!child.waitForFinished(5 * 60 * 1000)) {
        child.kill();
        child.waitForFinished();
        std::fprintf(stderr, "case %s %d: no end within 5 minutes\n", qPrintable(list), count);
        return result;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("result ")) {
            const QList<QByteArray> parts = line.split(' ');
            result.growthMiB = parts.value(1).toDouble();
            result.tapMs = parts.value(2).toDouble();
            result.longestHoldMs = parts.value(3).toDouble();
            result.segmentTapMs = parts.value(4).toDouble();
            result.keystrokeMs = parts.value(5).toDouble();
            result.ok = child.exitCode() == 0;
        } else if (!line.isEmpty()) {
            std::fprintf(stderr, "%s\n", line.constData());
        }
    }
    return result;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && QByteArray(argv[1]) == "--case") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        BackendFixture::prepareEnvironment();
        QGuiApplication app(argc, argv);
        return runCase(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt());
    }
    QCoreApplication app(argc, argv);
    const QString program = QCoreApplication::applicationFilePath();
    struct Case {
        const char *list;
        int count;
        const char *label;
    };
    const Case cases[] = {{"locations", 50000, "connect-mode page with 50,000 locations"},
                          {"tickets", 10000, "ticket list with 10,000 tickets"},
                          {"devices", 10000, "device list with 10,000 devices"},
                          {"apps", 10000, "application page with 10,000 applications"},
                          {"rules", 10000, "rules tab with 10,000 rules"},
                          {"speedtest", 50000, "speed-test target page with 50,000 locations"}};
    int failed = 0;
    for (const Case &c : cases) {
        const QString list = QString::fromLatin1(c.list);
        const Result small = runChild(program, list, 2);
        const Result large = runChild(program, list, c.count);
        if (!small.ok || !large.ok) {
            std::printf("figure %s: not measured (a run failed)\n", c.label);
            ++failed;
            continue;
        }
        const std::string tap = std::string(c.label) + ": tap on the back arrow";
        bench::printAtMost(tap.c_str(), large.tapMs, 100, "ms");
        const std::string memory = std::string(c.label) + ": memory over the 2-entry page";
        bench::printAtMost(memory.c_str(), large.growthMiB - small.growthMiB, 100, "MiB");
        if (list == QLatin1String("speedtest")) {
            const std::string segment = std::string(c.label) + ": tap on the URL/IP segment";
            bench::printAtMost(segment.c_str(), large.segmentTapMs, 100, "ms");
            const std::string key = std::string(c.label) + ": keystroke in the URL field";
            bench::printAtMost(key.c_str(), large.keystrokeMs, 100, "ms");
        }
        if (list == QLatin1String("locations") || list == QLatin1String("speedtest")) {
            // Other work on the machine stretches a single hold now and then: the median of three
            // runs.
            std::vector<double> holds{large.longestHoldMs};
            for (int run = 0; run < 2; ++run) {
                const Result again = runChild(program, list, c.count);
                holds.push_back(again.ok ? again.longestHoldMs : 1e9);
            }
            std::sort(holds.begin(), holds.end());
            const std::string hold =
                std::string(c.label) + (list == QLatin1String("locations")
                                            ? ": longest hold of the event loop while it loads"
                                            : ": longest hold of the event loop while it opens");
            bench::printAtMost(hold.c_str(), holds[1], 100, "ms");
        }
    }
    return failed == 0 ? 0 : 1;
}
