#pragma once

#include "app/frame/appenums.h"
#include "app/frame/pagecontroller.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace app::settingspages {

// The port page ("/portSettings"): automatically chosen local proxy ports or two fixed ones,
// stored only by its save action, which it offers only while disconnected.
class PortSettingsController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page's binding")
    Q_PROPERTY(bool customPort READ isCustomPort NOTIFY portsChanged)
    Q_PROPERTY(bool editable READ isEditable NOTIFY portsChanged)
    Q_PROPERTY(QString httpPortText READ httpPortText WRITE setHttpPortText NOTIFY portsChanged)
    Q_PROPERTY(QString socksPortText READ socksPortText WRITE setSocksPortText NOTIFY portsChanged)
    // Follows the connection while the page is open.
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)

public:
    explicit PortSettingsController(QObject *parent = nullptr);

    // Reads "port_type" and starts following the connection.
    void onInit() override;
    // Fixes `editable` for the visit and fills the fields from the stored ports.
    void onReady() override;

    [[nodiscard]] PortType portType() const { return m_portType; }
    [[nodiscard]] bool isCustomPort() const { return m_portType == PortType::custom; }
    [[nodiscard]] bool isEditable() const { return m_editable; }
    [[nodiscard]] const QString &httpPortText() const { return m_httpPortText; }
    [[nodiscard]] const QString &socksPortText() const { return m_socksPortText; }
    void setHttpPortText(const QString &text);
    void setSocksPortText(const QString &text);
    [[nodiscard]] bool canSave() const;

    // Saves nothing.
    Q_INVOKABLE void choosePortType(bool custom);
    // The field filter: what a field keeps after an edit from `previous` to `next`.
    Q_INVOKABLE [[nodiscard]] QString formatPortText(const QString &previous,
                                                     const QString &next) const;

    // Checks the fields (an empty or 0 field, or the same port twice, is refused with its toast
    // and nothing is stored), stores the choice and waits for the writes; "saveSuccess" and back
    // only when every write succeeded, else the error and the page stays.
    QCoro::Task<> savePortSettings();
    Q_INVOKABLE void save();

Q_SIGNALS:
    void portsChanged();
    void canSaveChanged();

private:
    PortType m_portType = PortType::random;
    bool m_editable = true;
    bool m_saving = false;
    QString m_httpPortText;
    QString m_socksPortText;
};

} // namespace app::settingspages
