/*
 * Runs the pages that lead to a speed test: the home page, the choice of a target and the
 * entry-point list, with the checks and conversions they share. Each controller starts its loading
 * as a detached coroutine in onReady; the page can go while that waits, so a guard is checked
 * after a wait before members are touched. Choices travel as JSON text, forward through the
 * navigator or back through goBack. Lists and configurations that fail to load are logged and
 * leave the data empty, which the opening methods answer with a notice.
 */
#include "app/pages/speedtest/speedteststart.h"

#include "app/api/backendapi.h"
#include "app/coreconfig/configgeneration.h"
#include "app/diagnostics/ipinfo.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"
#include "app/frame/workerjob.h"
#include "app/locations/customrules.h"
#include "app/locations/exitlocations.h"

namespace app::pages::speedtest {

using nlohmann::ordered_json;

namespace {

QString configFailedText() {
    return QStringLiteral("获取配置失败，请重试");
}

void showConfigFailedNotice() {
    NoticeDialogRequest request;
    request.content = configFailedText();
    DialogHelper::showNoticeDialog(std::move(request));
}

// What the worker hands back: the list, and the log notes gathered on the way, which are written
// only after the worker has finished.
struct DecodedEntryPoints {
    QList<PickUpPoint> points;
    locations::ConversionNotes notes;
};

// The location's name in the drop-down.
QString locationName(const DropOffPoint &location) {
    const QString city = location.city.value_or(QString());
    return city.isEmpty() ? location.description.value_or(QString()) : city;
}

} // namespace

QString jsonArgument(const ordered_json &json) {
    return QString::fromStdString(json.dump());
}

// A missing or empty argument gives JSON null. Text that does not parse throws nothing but gives a
// discarded value, so a caller has to check for both.
ordered_json jsonOfArgument(const QVariant &argument) {
    const QString text = argument.toString();
    if (text.isEmpty())
        return nullptr;
    return ordered_json::parse(text.toStdString(), nullptr, false);
}

std::optional<RemoteProxy> pickDefaultProxy(const RemoteCoreConfig &config) {
    if (!config.proxies)
        return std::nullopt;
    for (const RemoteProxy &proxy : *config.proxies) {
        if (proxy.isDefault)
            return proxy;
    }
    return std::nullopt;
}

QCoro::Task<> fetchEntryPoints(std::function<void(QList<PickUpPoint>)> done) {
    QList<PickUpPoint> points;
    DialogHelper::showLoadingOverlay();
    try {
        const std::optional<AccountInfo> account = currentAccountInfo();
        const QString platform = account ? account->queryPlatform.value_or(QString()) : QString();
        ApiResult result = co_await fetchPickUpPoints(platform);
        // The overlay goes as soon as the reply is there, before the decoding. The catch block
        // dismisses it too, because an exception from the fetch skips this line.
        DialogHelper::dismissLoadingOverlay();
        if (result.data && result.data->is_object()) {
            // A long list takes longer to decrypt, decode and read than a frame lasts.
            auto decode = [body = std::make_shared<const ordered_json>(std::move(*result.data)),
                           key = rulesCipherKey(), success = result.isSuccess()] {
                // This body runs on the worker. It owns the reply through the shared pointer and
                // has its own key and success flag, so it reads nothing from the coroutine's
                // frame.
                DecodedEntryPoints decoded;
                const std::optional<ordered_json> plain = decryptCipherReply(*body, key);
                // The decrypted text is noted even for an unsuccessful reply, which helps to trace
                // an error; the list is read only from a successful one.
                if (plain)
                    decoded.notes.debugLines.append(QString::fromStdString(plain->dump()));
                if (plain && success) {
                    decoded.points =
                        locations::convertModelList<PickUpPoint>(
                            plain,
                            [](const ordered_json &json) { return pickUpPointFromJson(json); },
                            "PickUpPoint", decoded.notes)
                            .value_or(QList<PickUpPoint>());
                }
                return decoded;
            };
            DecodedEntryPoints decoded = co_await runOnWorker(std::move(decode));
            decoded.notes.write();
            points = std::move(decoded.points);
        }
    } catch (const std::exception &error) {
        // An envelope that does not read or decrypt offers no entry points.
        DialogHelper::dismissLoadingOverlay();
        printDebugLog(QStringLiteral("fetchEntryPoints ") + QString::fromUtf8(error.what()));
        points.clear();
    }
    // Success and failure both arrive here. The call stands outside the try block, so an exception
    // from the callback cannot lead to a second call.
    done(std::move(points));
}

bool mayStartSpeedTest() {
    if (SessionState::instance().connectionState().value().state() == ConnectionState::disconnected)
        return true;
    NoticeDialogRequest request;
    request.content = translateKey(QStringLiteral("pleaseStopConnect"));
    DialogHelper::showNoticeDialog(std::move(request));
    return false;
}

// ---- The home page ----

void SpeedTestController::onInit() {
    setName(QStringLiteral("speed test main"));
    BasePageController::onInit();
}

void SpeedTestController::onReady() {
    BasePageController::onReady();
    startDetached(loadSpeedTestHome(), QStringLiteral("loadSpeedTestHome"));
}

QString SpeedTestController::ip() const {
    return m_ipRange ? m_ipRange->request.value_or(QString()) : QString();
}

QString SpeedTestController::isp() const {
    return m_ipRange ? m_ipRange->isp.value_or(QString()) : QString();
}

void SpeedTestController::setLoading(bool loading) {
    m_loading = loading;
    Q_EMIT stateChanged();
}

// Works in sequence: the address, the entry configuration for its country, then the locations. The
// address shows as soon as it is known, while loading stays true to the end and keeps both tests
// from opening. The configuration and the locations fail independently: an exception in one is
// logged and the other is still kept.
QCoro::Task<> SpeedTestController::loadSpeedTestHome() {
    const ControllerGuard<SpeedTestController> self(this);
    setLoading(true);
    std::optional<IpRangeInfo> ipRange = co_await diagnostics::fetchServerIpInfo();
    if (!self)
        co_return;
    m_ipRange = std::move(ipRange);
    Q_EMIT stateChanged();
    const QString country = m_ipRange ? m_ipRange->country_code.value_or(QString()) : QString();
    // Without a country code no configuration is requested. The default proxy then stays unset,
    // and openAccessTest shows the notice.
    if (!country.isEmpty()) {
        try {
            const std::optional<RemoteCoreConfig> config =
                co_await coreconfig::fetchEntryConfig(country);
            if (!self)
                co_return;
            // A configuration without a default proxy clears the target, whereas a failed fetch
            // leaves the one already held.
            if (config)
                m_defaultProxy = pickDefaultProxy(*config);
        } catch (const std::exception &error) {
            // A configuration that does not decrypt or read leaves the access test without a
            // target; the page still finishes loading.
            writeInfoLog(QStringLiteral("speed test entry config: ") +
                         QString::fromUtf8(error.what()));
        }
    }
    if (!self)
        co_return;
    try {
        // The inner wait loads the exit locations, the outer one picks those online. The result
        // goes into a local first, because the controller may be gone by the time it arrives.
        QList<DropOffPoint> online =
            co_await locations::onlineLocationsOffLoop(co_await locations::loadExitLocations());
        if (!self)
            co_return;
        m_locations = std::move(online);
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("speed test locations: ") + QString::fromUtf8(error.what()));
    }
    if (self)
        setLoading(false);
}

void SpeedTestController::openAccessTest() {
    // While loading, a tap is dropped without a word: the check on the right, which shows its own
    // notice, is not reached.
    if (m_loading || !mayStartSpeedTest())
        return;
    if (!m_defaultProxy) {
        showConfigFailedNotice();
        return;
    }
    Navigator::instance().open(QString::fromLatin1(routes::speedTestAccess),
                               jsonArgument(toJson(*m_defaultProxy)));
}

void SpeedTestController::openAccelerateTest() {
    if (m_loading || !mayStartSpeedTest())
        return;
    if (m_locations.isEmpty()) {
        showConfigFailedNotice();
        return;
    }
    // The target page reads the list the loader keeps: written into the route, tens of thousands
    // of locations would be encoded and decoded again on the loop.
    Navigator::instance().open(QString::fromLatin1(routes::speedTestAccelerate));
}

// ---- The target page ----

SpeedTestAccelerateController::SpeedTestAccelerateController(QObject *parent)
    : BasePageController(parent),
      m_locations(new locations::LocationChoiceModel(&locationName, this)) {}

void SpeedTestAccelerateController::onInit() {
    setName(QStringLiteral("speed test accelerate"));
    BasePageController::onInit();
}

void SpeedTestAccelerateController::onReady() {
    BasePageController::onReady();
    startDetached(readLocations(), QStringLiteral("readLocations"));
}

QCoro::Task<> SpeedTestAccelerateController::readLocations() {
    const ControllerGuard<SpeedTestAccelerateController> self(this);
    QList<DropOffPoint> online;
    try {
        online =
            co_await locations::onlineLocationsOffLoop(co_await locations::keptExitLocations());
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("speed test locations: ") + QString::fromUtf8(error.what()));
    }
    // After an exception the empty list is still handed over. This ends the loading state and lets
    // a waiting tap be answered instead of hanging.
    if (self)
        setAccelerateLocations(std::move(online));
}

void SpeedTestAccelerateController::setAccelerateLocations(QList<DropOffPoint> locations) {
    m_locations->setLocations(std::move(locations));
    // Read before the flag changes, so that loadingChanged goes out for the first list only; a
    // later list renews just the rows and the selection.
    const bool wasLoading = loading();
    m_locationsRead = true;
    // The first row is preselected, and -1 stands for an empty list. The signal goes out even if
    // the index stays 0, since row 0 may now be another location.
    m_selectedIndex = m_locations->count() > 0 ? 0 : -1;
    Q_EMIT selectionChanged();
    if (wasLoading)
        Q_EMIT loadingChanged();
    const std::optional<DropOffPoint> selected = m_locations->at(m_selectedIndex);
    writeInfoLog(QStringLiteral("speed test selected point is ") +
                 (selected ? jsonArgument(toJson(*selected)) : QStringLiteral("null")));
    if (m_goWaiting) {
        // Cleared before the start, so the waiting tap is used up even when the address is refused
        // this time.
        m_goWaiting = false;
        Q_EMIT goWaitingChanged();
        // The address is checked again: it may have been edited while the tap waited.
        startAccelerateTest();
    }
}

void SpeedTestAccelerateController::setKind(const QString &kind) {
    // Anything but the exact text "url" becomes "location", so m_kind holds one of these two and
    // the comparisons elsewhere need no third case.
    const QString value = kind == QLatin1String("url") ? kind : QStringLiteral("location");
    if (value == m_kind)
        return;
    m_kind = value;
    Q_EMIT kindChanged();
}

void SpeedTestAccelerateController::setSelectedIndex(int index) {
    // The view cannot set -1 or a row past the end; only a new list can empty the selection.
    if (index < 0 || index >= m_locations->count() || index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    Q_EMIT selectionChanged();
}

void SpeedTestAccelerateController::setUrl(const QString &url) {
    if (url == m_url)
        return;
    m_url = url;
    Q_EMIT urlChanged();
}

void SpeedTestAccelerateController::startAccelerateTest() {
    // The address is checked before the wait for the locations, so an empty or malformed one is
    // reported at once, even while the page is loading.
    if (m_kind == QLatin1String("url")) {
        writeInfoLog(QStringLiteral("speed test input url is ") + m_url);
        printDebugLog(m_url);
        if (m_url.isEmpty()) {
            startDetached(DialogHelper::showToast(translateKey(QStringLiteral("urlEmpty"))),
                          QStringLiteral("urlEmpty"));
            return;
        }
        // The prefix test is case-sensitive and lets https through as well. "example.com" fails
        // here without reaching isValidDomain.
        if (!m_url.startsWith(QLatin1String("http")) || !locations::isValidDomain(m_url)) {
            startDetached(DialogHelper::showToast(translateKey(QStringLiteral("urlInvalid"))),
                          QStringLiteral("urlInvalid"));
            return;
        }
    }
    if (!m_locationsRead) {
        // Further taps while loading change nothing: one start is remembered, however often the
        // button is pressed.
        if (!m_goWaiting) {
            m_goWaiting = true;
            Q_EMIT goWaitingChanged();
        }
        return;
    }
    // Both kinds run through the exit location: without one there is nothing to test.
    const std::optional<DropOffPoint> selected = m_locations->at(m_selectedIndex);
    if (!selected) {
        showConfigFailedNotice();
        return;
    }
    // The url is sent for both kinds, so a location test can carry an address typed earlier. The
    // reader has to go by "type" to know whether it counts.
    ordered_json argument = ordered_json::object();
    argument["type"] = m_kind.toStdString();
    argument["location"] = toJson(*selected);
    argument["url"] = m_url.toStdString();
    Navigator::instance().open(QString::fromLatin1(routes::speedTestAccelerateResult),
                               jsonArgument(argument));
}

// ---- The entry-point list ----

EntryPointListController::EntryPointListController(QObject *parent)
    : BasePageController(parent), m_entryPoints(new EntryPointListModel(this)) {}

void EntryPointListController::onInit() {
    setName(QStringLiteral("pick up point list"));
    BasePageController::onInit();
}

void EntryPointListController::onReady() {
    BasePageController::onReady();
    // fetchEntryPoints knows nothing of the page and calls back even after it has closed, so the
    // callback makes the check itself.
    const QPointer<EntryPointListController> self(this);
    startDetached(fetchEntryPoints([self](QList<PickUpPoint> points) {
                      if (self && !self->isClosed())
                          self->setEntryPoints(std::move(points));
                  }),
                  QStringLiteral("fetchEntryPoints"));
}

void EntryPointListController::setEntryPoints(QList<PickUpPoint> points) {
    m_entryPoints->setEntryPoints(std::move(points));
    // The old index would point at a different entry in the new list, so the choice is dropped and
    // has to be made again.
    m_selectedIndex = -1;
    Q_EMIT selectionChanged();
}

void EntryPointListController::select(int index) {
    if (index < 0 || index >= m_entryPoints->count() || index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    Q_EMIT selectionChanged();
}

void EntryPointListController::confirmEntryPoint() {
    // Without a choice the page stays open. Otherwise the index is in range: select() admits only
    // existing rows, and a new list resets it to -1.
    if (m_selectedIndex < 0)
        return;
    app::goBack(jsonArgument(toJson(entryPoints().at(m_selectedIndex))));
}

} // namespace app::pages::speedtest
