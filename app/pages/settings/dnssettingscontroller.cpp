/*
 * Holds the DNS page's choice and server list in memory and writes each change to the preferences
 * as it is made. A change updates the member, emits dnsChanged and then starts a detached save, so
 * the page does not wait for storage. A failed save reads both values back and signals again.
 * Adding and deleting go through dialogs that call back into the controller, and both end in
 * storeList, which writes the whole list.
 */
#include "app/pages/settings/dnssettingscontroller.h"

#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/locations/locationhooks.h"
#include "app/locations/networkoptions.h"
#include "app/pages/settings/networkinputs.h"

#include <QPointer>

namespace app::settingspages {

namespace {

const QUrl addDnsView(QStringLiteral("qrc:/qt/qml/App/Pages/Settings/qml/AddDnsDialog.qml"));

} // namespace

DnsSettingsController::DnsSettingsController(QObject *parent) : PageController(parent) {}

void DnsSettingsController::onInit() {
    // Set without a signal; onReady emits dnsChanged once the list has been read as well.
    m_dnsType = locations::readDnsType();
    PageController::onInit();
}

void DnsSettingsController::onReady() {
    m_customDnsList = locations::readCustomDnsList();
    Q_EMIT dnsChanged();
}

void DnsSettingsController::saveDnsType(DnsType type) {
    m_dnsType = type;
    Q_EMIT dnsChanged();
    // Any type but custom is stored as "defaultDns".
    const QString name =
        type == DnsType::custom ? QStringLiteral("custom") : QStringLiteral("defaultDns");
    startDetached(save(QString::fromLatin1(preferencekey::dns_type), name),
                  QStringLiteral("save dns_type"));
}

void DnsSettingsController::addCustomDns(const QString &text) {
    // The comparison is exact and case-sensitive, so two spellings of one address count as two
    // entries.
    if (m_customDnsList.contains(text))
        return;
    m_customDnsList.append(text);
    Q_EMIT dnsChanged();
    storeList();
}

void DnsSettingsController::confirmDeleteDns(int index) {
    // The dialog's callbacks may run after the page is gone. The QPointer turns null when the
    // controller is deleted, and isClosed covers one that is closed but still exists.
    QPointer<DnsSettingsController> self(this);
    DialogHelper::showConfirmDialog(
        translateKey(QStringLiteral("deleteDnsConfirm")),
        [] { startDetached(DialogHelper::dismissDialog(), QStringLiteral("dismissDialog")); },
        [self, index] {
            startDetached(DialogHelper::dismissDialog(), QStringLiteral("dismissDialog"));
            if (self && !self->isClosed())
                self->deleteCustomDns(index);
        });
}

void DnsSettingsController::deleteCustomDns(int index) {
    // With three servers, 0 to 2 pass; -1 or 3 neither signals nor stores.
    if (index < 0 || index >= m_customDnsList.size())
        return;
    m_customDnsList.removeAt(index);
    Q_EMIT dnsChanged();
    storeList();
}

void DnsSettingsController::showAddDnsDialog() {
    DialogHelper::BlockingDialog dialog;
    dialog.view = addDnsView;
    dialog.properties.insert(QStringLiteral("controller"), QVariant::fromValue<QObject *>(this));
    DialogHelper::showBlockingDialog(std::move(dialog));
}

void DnsSettingsController::submitAddDns(int dialogId, const QString &text) {
    if (text.isEmpty())
        return;
    if (!isValidCustomDns(text)) {
        locations::showToast(translateKey(QStringLiteral("invalidDns")));
        return;
    }
    // Closed only after the text has passed the check, so an invalid entry stays in the field for
    // correction. A valid duplicate also closes the dialog, and addCustomDns then leaves the list
    // as it is.
    DialogService::instance().closeDialog(dialogId);
    addCustomDns(text);
}

void DnsSettingsController::storeList() {
    // The list is stored as one JSON string: the entries a and b become ["a","b"], and an empty
    // list becomes [].
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString &server : m_customDnsList)
        list.push_back(server.toStdString());
    startDetached(save(QString::fromLatin1(preferencekey::custom_dns_list),
                       QString::fromStdString(list.dump())),
                  QStringLiteral("save custom_dns_list"));
}

// Key and value are taken by value because the coroutine outlives the call that started it;
// references to the callers' temporaries would dangle after the wait.
QCoro::Task<> DnsSettingsController::save(QString key, QString value) {
    ControllerGuard<DnsSettingsController> guard(this);
    const bool saved = co_await locations::saveUserChoice(std::move(key), std::move(value));
    if (saved || !guard)
        co_return;
    // What the next start shows.
    guard->m_dnsType = locations::readDnsType();
    guard->m_customDnsList = locations::readCustomDnsList();
    Q_EMIT guard->dnsChanged();
}

} // namespace app::settingspages
