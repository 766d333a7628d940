/*
 * Follows the desktop's colour scheme through the settings portal on the session bus. The
 * constructor subscribes to changes and then asks for the current value without blocking; both
 * answers are unwrapped to a number and end in apply, which emits changed only when the dark flag
 * flips. Until the first answer arrives the appearance reads as light.
 */
#include "app/frame/systemappearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace app {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps the value once or twice in a variant, depending on its version.
uint colorSchemeFrom(QVariant value) {
    // Unwraps until a plain value is left, so both variant(1) and variant(variant(1)) give 1.
    while (value.canConvert<QDBusVariant>() &&
           value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // A value that cannot be converted gives 0, the same as no preference.
    return value.toUInt();
}

// color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
class PortalAppearance : public SystemAppearance {
    Q_OBJECT
public:
    PortalAppearance() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Without a session bus the object stays light and never emits changed.
        if (!bus.isConnected())
            return;
        // Subscribing before the read means a change made between the two is not missed. The slot
        // is found by its signature text, so its parameter types must match this string.
        bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        QDBusMessage read =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
        read << kNamespace << kKey;
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher *call) {
                    const QDBusPendingReply<QDBusVariant> reply = *call;
                    // An error reply, for instance when no portal is running, leaves the current
                    // value as it is.
                    if (reply.isValid())
                        apply(colorSchemeFrom(QVariant::fromValue(reply.value())));
                    call->deleteLater();
                });
    }

    [[nodiscard]] bool prefersDark() const override { return m_dark; }

private Q_SLOTS:
    void onSettingChanged(const QString &settingNamespace, const QString &key,
                          const QDBusVariant &value) {
        // The signal reports every portal setting, so the others are filtered out here.
        if (settingNamespace == kNamespace && key == kKey)
            apply(colorSchemeFrom(value.variant()));
    }

private:
    void apply(uint scheme) {
        // Only 1 is dark; going from 0 to 2 therefore changes nothing and emits nothing.
        const bool dark = scheme == 1;
        if (dark == m_dark)
            return;
        m_dark = dark;
        Q_EMIT changed();
    }

    bool m_dark = false;
};

} // namespace

std::unique_ptr<SystemAppearance> createSystemAppearance() {
    return std::make_unique<PortalAppearance>();
}

} // namespace app

#include "systemappearance_portal.moc"
