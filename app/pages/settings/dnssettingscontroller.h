#pragma once

#include "app/frame/appenums.h"
#include "app/frame/pagecontroller.h"

#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace app::settingspages {

// The DNS page ("/dnsSettings"): the entry configuration's name servers or the user's own list.
// Every change is stored as it is made, also while connected; it applies at the next connect.
class DnsSettingsController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page's binding")
    Q_PROPERTY(bool customDns READ isCustomDns NOTIFY dnsChanged)
    Q_PROPERTY(QStringList customDnsList READ customDnsList NOTIFY dnsChanged)

public:
    explicit DnsSettingsController(QObject *parent = nullptr);

    // Reads "dns_type".
    void onInit() override;
    // Reads the stored list.
    void onReady() override;

    [[nodiscard]] DnsType dnsType() const { return m_dnsType; }
    [[nodiscard]] bool isCustomDns() const { return m_dnsType == DnsType::custom; }
    [[nodiscard]] const QStringList &customDnsList() const { return m_customDnsList; }

    void saveDnsType(DnsType type);
    Q_INVOKABLE void chooseCustomDns(bool custom) {
        saveDnsType(custom ? DnsType::custom : DnsType::defaultDns);
    }
    // An address already in the list changes nothing.
    void addCustomDns(const QString &text);
    Q_INVOKABLE void confirmDeleteDns(int index);
    void deleteCustomDns(int index);

    // The add dialog, with a fresh empty field.
    Q_INVOKABLE void showAddDnsDialog();
    // The dialog's "confirm" with the field's text as typed: an empty text does nothing, an
    // invalid one shows "invalidDns" and keeps the dialog; a valid one closes the dialog and is
    // added.
    Q_INVOKABLE void submitAddDns(int dialogId, const QString &text);

Q_SIGNALS:
    void dnsChanged();

private:
    void storeList();
    // A change that could not be stored gives way to what is stored.
    QCoro::Task<> save(QString key, QString value);

    DnsType m_dnsType = DnsType::defaultDns;
    QStringList m_customDnsList;
};

} // namespace app::settingspages
