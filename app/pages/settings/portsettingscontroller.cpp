/*
 * Edits the two local proxy ports in memory and writes them only on save. onInit loads the port
 * type and listens to the connection, onReady fills the fields, and the setters and choosePortType
 * change members alone. savePortSettings validates, writes both ports and the type one after
 * another, and reports success only when all three were stored.
 */
#include "app/pages/settings/portsettingscontroller.h"

#include "app/frame/detachedtask.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/locations/locationhooks.h"
#include "app/locations/networkoptions.h"
#include "app/pages/settings/networkinputs.h"

namespace app::settingspages {

namespace {

bool isDisconnected() {
    return SessionState::instance().connectionState().value().state() ==
           ConnectionState::disconnected;
}

void toast(const char *key) {
    locations::showToast(translateKey(QString::fromLatin1(key)));
}

QString portText(const std::optional<int> &port) {
    return port ? QString::number(*port) : QString();
}

} // namespace

PortSettingsController::PortSettingsController(QObject *parent) : PageController(parent) {}

void PortSettingsController::onInit() {
    m_portType = locations::readPortType();
    SessionState::instance().connectionState().listen(
        this, [this](const ConnectionState &) { Q_EMIT canSaveChanged(); });
    PageController::onInit();
}

void PortSettingsController::onReady() {
    // Read once here; the connection listener announces only canSave, so this value stays as it
    // was when the page became ready.
    m_editable = isDisconnected();
    m_httpPortText = portText(locations::readHttpPort());
    m_socksPortText = portText(locations::readSocksPort());
    Q_EMIT portsChanged();
}

void PortSettingsController::setHttpPortText(const QString &text) {
    // An unchanged text stops here, so a field that writes back what it was just given starts no
    // signal loop.
    if (text == m_httpPortText)
        return;
    m_httpPortText = text;
    Q_EMIT portsChanged();
}

void PortSettingsController::setSocksPortText(const QString &text) {
    if (text == m_socksPortText)
        return;
    m_socksPortText = text;
    Q_EMIT portsChanged();
}

bool PortSettingsController::canSave() const {
    return isDisconnected();
}

void PortSettingsController::choosePortType(bool custom) {
    m_portType = custom ? PortType::custom : PortType::random;
    Q_EMIT portsChanged();
}

QString PortSettingsController::formatPortText(const QString &previous, const QString &next) const {
    // The namespace is needed: unqualified, the name would find this member and call it again
    // without end.
    return settingspages::formatPortText(previous, next);
}

QCoro::Task<> PortSettingsController::savePortSettings() {
    const bool custom = m_portType == PortType::custom;
    std::optional<int> http;
    std::optional<int> socks;
    // For random ports the fields are not checked and both optionals stay empty, so no port number
    // is passed to the writes below.
    if (custom) {
        http = usablePort(m_httpPortText);
        socks = usablePort(m_socksPortText);
        if (!http) {
            toast("pleaseEnterHttpPort");
            co_return;
        }
        if (!socks) {
            toast("pleaseEnterSocksPort");
            co_return;
        }
        // Compared as numbers, so "1080" and "01080" count as the same port.
        if (*http == *socks) {
            toast("httpIsSameAsSocksPort");
            co_return;
        }
    }
    // Keeps a second save out while the first still waits for its writes. It stands after the
    // checks, so refused input never sets the flag.
    if (m_saving)
        co_return;
    m_saving = true;
    ControllerGuard<PortSettingsController> guard(this);

    // A value that could not be written is taken back, so that no later save writes it.
    const auto portValue = [](const std::optional<int> &port) {
        return port ? std::optional<PreferenceValue>(*port) : std::nullopt;
    };
    const bool httpSaved = co_await preferenceStore().saveOrTakeBack(
        QString::fromLatin1(preferencekey::http_port), portValue(http));
    const bool socksSaved = co_await preferenceStore().saveOrTakeBack(
        QString::fromLatin1(preferencekey::socks_port), portValue(socks));
    const QString typeName = custom ? QStringLiteral("custom") : QStringLiteral("random");
    const bool typeSaved = co_await preferenceStore().saveOrTakeBack(
        QString::fromLatin1(preferencekey::port_type), typeName);
    // Each write is attempted even when an earlier one failed; a single failure is enough for the
    // error toast.
    const bool saved = httpSaved && socksSaved && typeSaved;
    // With the page gone, goBack would leave a page the user has opened since, so nothing more
    // happens.
    if (!guard)
        co_return;
    // Cleared before the outcome is looked at, so that the user can save again after a failure.
    guard->m_saving = false;
    if (!saved) {
        // The store has logged what failed; the user learns that nothing was kept for sure.
        toast("error");
        co_return;
    }
    toast("saveSuccess");
    Navigator::instance().goBack();
}

void PortSettingsController::save() {
    startDetached(savePortSettings(), QStringLiteral("savePortSettings"));
}

} // namespace app::settingspages
