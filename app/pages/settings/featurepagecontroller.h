#pragma once

#include "app/frame/pagecontroller.h"
#include "app/frame/reactive.h"
#include "app/locations/networkoptions.h"

#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace app::settingspages {

// The seven network options that share the feature page.
enum class FeatureKind {
    autoIpv6,
    killSwitch,
    proxyMode,
    quic,
    routeSettings,
    secureDns,
    tcpSession
};

// What the feature page shows of one option; the texts are translation keys.
struct FeatureDefinition {
    FeatureKind kind;
    const char *route;
    // The controller's name in the "open"/"close" log lines.
    const char *name;
    const char *title;
    // Under assets/svg.
    const char *icon;
    // Empty: none.
    const char *headline;
    // Bold above the explanations; empty: none.
    const char *contentHeading;
    QStringList contentKeys;
};

[[nodiscard]] const FeatureDefinition &featureDefinition(FeatureKind kind);

// One option's page: its picture and explanation (or, for two options, an editor while on), the
// "Enable" button while off, the confirmation line or the editor's save button while on, and
// "Disable" in the title bar while on. The actions own the refusals, logs and saves; a refused
// change leaves the page as it was.
class FeaturePageController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page's binding")
    Q_PROPERTY(QString titleKey READ titleKey CONSTANT)
    Q_PROPERTY(QString iconAsset READ iconAsset CONSTANT)
    Q_PROPERTY(QString headlineKey READ headlineKey CONSTANT)
    Q_PROPERTY(QString contentHeadingKey READ contentHeadingKey CONSTANT)
    Q_PROPERTY(QStringList contentKeys READ contentKeys CONSTANT)
    // "" for the explanation, else "proxyMode" or "routeSettings": the editor shown while on.
    Q_PROPERTY(QString editor READ editor CONSTANT)
    Q_PROPERTY(bool featureEnabled READ isFeatureEnabled NOTIFY featureEnabledChanged)
    // An editor's save button in place of the confirmation line.
    Q_PROPERTY(bool showsSaveButton READ showsSaveButton NOTIFY statusChanged)

public:
    FeaturePageController(FeatureKind kind, QObject *parent = nullptr);

    // Names the controller after its option.
    void onInit() override;

    [[nodiscard]] FeatureKind kind() const { return m_definition.kind; }
    [[nodiscard]] QString titleKey() const;
    [[nodiscard]] QString iconAsset() const;
    [[nodiscard]] QString headlineKey() const;
    [[nodiscard]] QString contentHeadingKey() const;
    [[nodiscard]] QStringList contentKeys() const { return m_definition.contentKeys; }
    [[nodiscard]] QString editor() const;
    [[nodiscard]] bool isFeatureEnabled() const { return m_enabled && m_enabled->value(); }
    [[nodiscard]] virtual bool showsSaveButton() const { return false; }

    // The option's action; answers whether the change was made.
    Q_INVOKABLE bool setFeatureEnabled(bool on);
    // The editor's save button.
    Q_INVOKABLE virtual void saveEditor() {}

Q_SIGNALS:
    void featureEnabledChanged();
    void statusChanged();
    // The editor's texts and switches.
    void editorChanged();

protected:
    // The page's on/off value, kept by the subclass for the controller's life.
    void watchEnabledValue(Reactive<bool> &value);
    virtual bool applyFeatureEnabled(bool on) = 0;

private:
    const FeatureDefinition &m_definition;
    Reactive<bool> *m_enabled = nullptr;
};

// The five plain switches.
class FeatureSwitchController : public FeaturePageController {
    Q_OBJECT
public:
    FeatureSwitchController(FeatureKind kind, locations::FeatureSwitch feature,
                            QObject *parent = nullptr);

protected:
    bool applyFeatureEnabled(bool on) override;

private:
    locations::FeatureSwitch m_feature;
    // Shared with a save under way, which may set it back.
    std::shared_ptr<Reactive<bool>> m_enabled;
};

class AutoIpv6Controller : public FeatureSwitchController {
    Q_OBJECT
public:
    explicit AutoIpv6Controller(QObject *parent = nullptr);
};

class QuicController : public FeatureSwitchController {
    Q_OBJECT
public:
    explicit QuicController(QObject *parent = nullptr);
};

class SecureDnsController : public FeatureSwitchController {
    Q_OBJECT
public:
    explicit SecureDnsController(QObject *parent = nullptr);
};

class TcpSessionController : public FeatureSwitchController {
    Q_OBJECT
public:
    explicit TcpSessionController(QObject *parent = nullptr);
};

class KillSwitchController : public FeaturePageController {
    Q_OBJECT
public:
    explicit KillSwitchController(QObject *parent = nullptr);

protected:
    bool applyFeatureEnabled(bool on) override;

private:
    std::shared_ptr<Reactive<bool>> m_enabled;
};

// The route page: while on, the match-domain text with its save button.
class RouteSettingsController : public FeaturePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page's binding")
    Q_PROPERTY(QString matchText READ matchText WRITE setMatchText NOTIFY editorChanged)
    // The text the editor starts with.
    Q_PROPERTY(QString savedMatchText READ savedMatchText NOTIFY statusChanged)

public:
    explicit RouteSettingsController(QObject *parent = nullptr);

    [[nodiscard]] const std::shared_ptr<locations::RouteSettingsState> &state() const {
        return m_state;
    }
    [[nodiscard]] QString matchText() const { return m_state->currentMatchDomains.value(); }
    [[nodiscard]] QString savedMatchText() const { return m_state->savedMatchDomains(); }
    void setMatchText(const QString &text);
    [[nodiscard]] bool showsSaveButton() const override;
    void saveEditor() override;

protected:
    bool applyFeatureEnabled(bool on) override;

private:
    std::shared_ptr<locations::RouteSettingsState> m_state;
};

// The proxy-mode page: while on, the match and bypass texts and two switches with the save
// button; every on/off change stores the record at once.
class ProxyModeController : public FeaturePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page's binding")
    Q_PROPERTY(QString matchText READ matchText WRITE setMatchText NOTIFY editorChanged)
    Q_PROPERTY(QString bypassText READ bypassText WRITE setBypassText NOTIFY editorChanged)
    Q_PROPERTY(bool excludeSimpleHostnames READ excludeSimpleHostnames WRITE
                   setExcludeSimpleHostnames NOTIFY editorChanged)
    Q_PROPERTY(
        bool notBeSystemRoute READ notBeSystemRoute WRITE setNotBeSystemRoute NOTIFY editorChanged)

public:
    explicit ProxyModeController(QObject *parent = nullptr);

    [[nodiscard]] const std::shared_ptr<locations::ProxyModeState> &state() const {
        return m_state;
    }
    [[nodiscard]] QString matchText() const { return m_state->matchText; }
    [[nodiscard]] QString bypassText() const { return m_state->bypassText; }
    [[nodiscard]] bool excludeSimpleHostnames() const {
        return m_state->excludeSimpleHostnames.value();
    }
    [[nodiscard]] bool notBeSystemRoute() const { return m_state->notBeSystemRoute.value(); }
    void setMatchText(const QString &text);
    void setBypassText(const QString &text);
    void setExcludeSimpleHostnames(bool on);
    void setNotBeSystemRoute(bool on);
    [[nodiscard]] bool showsSaveButton() const override { return m_state->hasUnsavedChanges(); }
    void saveEditor() override;

protected:
    bool applyFeatureEnabled(bool on) override;

private:
    void edited();

    std::shared_ptr<locations::ProxyModeState> m_state;
};

} // namespace app::settingspages
