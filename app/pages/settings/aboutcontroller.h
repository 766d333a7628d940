#pragma once

#include "app/frame/clock.h"
#include "app/frame/pagecontroller.h"
#include "app/frame/reactive.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace app::settingspages {

// Counts quick taps: a tap 500 ms or more after the previous one (or the first) starts again at
// 0, a quicker one counts on. When the count reaches the target it starts again and the tap is
// answered true, so with a target of 30 the 31st tap of a quick run is the one.
class TapCounter {
public:
    static constexpr qint64 quickTapMs = 500;

    explicit TapCounter(int target, WallClock clock = systemNow)
        : m_target(target), m_clock(std::move(clock)) {}

    bool tap();
    [[nodiscard]] int count() const { return m_count; }

private:
    int m_target;
    WallClock m_clock;
    int m_count = 0;
    std::optional<qint64> m_lastTapMs;
};

// The clock of the about page's hidden gestures; tests set it.
void setTapClock(WallClock clock);
[[nodiscard]] WallClock tapClock();

// The page's own counter (one per gesture, living as long as the page): `tap` answers true for
// the tap that reaches `target`.
class HiddenTapCounter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int target READ target WRITE setTarget NOTIFY targetChanged)
    // What the debug console shows before the count.
    Q_PROPERTY(QString label MEMBER m_label)

public:
    explicit HiddenTapCounter(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] int target() const { return m_target; }
    void setTarget(int target);
    Q_INVOKABLE bool tap();

Q_SIGNALS:
    void targetChanged();

private:
    int m_target = 0;
    QString m_label;
    std::optional<TapCounter> m_counter;
};

// "/about": version, support contact, update check, proxy mode and the hidden entries.
class AboutController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page's binding")
    Q_PROPERTY(QString supportAddress READ supportAddress CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString noticeLine READ noticeLine CONSTANT)
    Q_PROPERTY(int nameTapTarget READ nameTapTarget CONSTANT)
    Q_PROPERTY(int logoTapTarget READ logoTapTarget CONSTANT)
    Q_PROPERTY(QString versionText READ versionText NOTIFY versionTextChanged)
    Q_PROPERTY(bool proxyMode READ proxyMode NOTIFY proxyModeChanged)

public:
    AboutController();

    void onInit() override;

    [[nodiscard]] const QString &supportAddress() const { return m_supportAddress; }
    [[nodiscard]] QString displayName() const;
    // The product owner's line with the current year.
    [[nodiscard]] QString noticeLine() const;
    [[nodiscard]] int nameTapTarget() const;
    [[nodiscard]] int logoTapTarget() const;
    [[nodiscard]] QString versionText() const { return m_versionText.value(); }
    [[nodiscard]] bool proxyMode() const { return m_proxyMode.value(); }

    // The version, or with `detailed` the version, "+" and the build number.
    QCoro::Task<> refreshVersion(bool detailed = false);
    Q_INVOKABLE void showDetailedVersion();
    // The address on the clipboard, then the mail program; without one, the toast says the
    // address was copied.
    QCoro::Task<> contactSupportByEmail();
    Q_INVOKABLE void contactSupport();
    Q_INVOKABLE void checkUpdate();
    Q_INVOKABLE void onProxySwitchChanged(bool value);
    // The hidden entries, once their counters were reached.
    Q_INVOKABLE void offerOperationLogs();
    Q_INVOKABLE void showBuildNumber();

Q_SIGNALS:
    void versionTextChanged();
    void proxyModeChanged();

private:
    // Off clears the system proxy once it is stored; a choice that could not be stored gives way
    // to the stored one.
    QCoro::Task<> saveUseProxy(bool on);

    QString m_supportAddress;
    Reactive<QString> m_versionText{QString()};
    Reactive<bool> m_proxyMode;
};

} // namespace app::settingspages
