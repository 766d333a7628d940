#pragma once

#include "app/api/models/records.h"
#include "app/frame/pagecontroller.h"
#include "app/locations/locationchoicemodel.h"
#include "app/pages/speedtest/entrypointlistmodel.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace app::pages::speedtest {

// The entry point of a configuration: its first proxy marked as the default one.
[[nodiscard]] std::optional<RemoteProxy> pickDefaultProxy(const RemoteCoreConfig &config);

// The entry points offered to the line test, under the loading overlay; calls `done` exactly
// once with the list, empty after any failure. The reply is decrypted and read on a worker.
QCoro::Task<> fetchEntryPoints(std::function<void(QList<PickUpPoint>)> done);

// A speed test measures the plain line: it starts only while nothing is connected or connecting.
// Otherwise the notice "pleaseStopConnect" shows and the answer is false.
[[nodiscard]] bool mayStartSpeedTest();

// "/speedTestMain": the user's address and provider, and the two tests' cards.
class SpeedTestController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString ip READ ip NOTIFY stateChanged)
    Q_PROPERTY(QString isp READ isp NOTIFY stateChanged)

public:
    void onInit() override;
    void onReady() override;

    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] QString ip() const;
    [[nodiscard]] QString isp() const;
    [[nodiscard]] const std::optional<IpRangeInfo> &ipRange() const { return m_ipRange; }
    [[nodiscard]] const std::optional<RemoteProxy> &defaultProxy() const { return m_defaultProxy; }
    [[nodiscard]] const QList<DropOffPoint> &locations() const { return m_locations; }

    QCoro::Task<> loadSpeedTestHome();
    Q_INVOKABLE void openAccessTest();
    Q_INVOKABLE void openAccelerateTest();

Q_SIGNALS:
    void stateChanged();

private:
    void setLoading(bool loading);

    bool m_loading = false;
    std::optional<IpRangeInfo> m_ipRange;
    std::optional<RemoteProxy> m_defaultProxy;
    QList<DropOffPoint> m_locations;
};

// "/speedTestAccelerate": the kind of test, the exit location and the URL. The locations are
// those the loader keeps, read off the loop into the drop-down's model; a keystroke or a choice
// notifies only its own value.
class SpeedTestAccelerateController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    // True until the locations have been read: the page draws its loading state meanwhile.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // A "go" tapped while loading, kept until the locations are there.
    Q_PROPERTY(bool goWaiting READ goWaiting NOTIFY goWaitingChanged)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectionChanged)
    // Each row's "name": its city, or its description when the city is empty.
    Q_PROPERTY(QAbstractItemModel *locations READ locationModel CONSTANT)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)

public:
    explicit SpeedTestAccelerateController(QObject *parent = nullptr);

    void onInit() override;
    void onReady() override;

    [[nodiscard]] QString kind() const { return m_kind; }
    void setKind(const QString &kind);
    [[nodiscard]] int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);
    [[nodiscard]] QAbstractItemModel *locationModel() const { return m_locations; }
    [[nodiscard]] QString url() const { return m_url; }
    void setUrl(const QString &url);
    [[nodiscard]] const QList<DropOffPoint> &locations() const { return m_locations->locations(); }
    [[nodiscard]] bool loading() const { return !m_locationsRead; }
    [[nodiscard]] bool goWaiting() const { return m_goWaiting; }

    // Ends the loading state; a "go" that waited goes now.
    void setAccelerateLocations(QList<DropOffPoint> locations);
    // The "go" button: a URL test checks its address first. While loading the tap waits for the
    // locations; without a location no test starts and the page says the list failed.
    Q_INVOKABLE void startAccelerateTest();

Q_SIGNALS:
    void loadingChanged();
    void goWaitingChanged();
    void kindChanged();
    void selectionChanged();
    void urlChanged();

private:
    QCoro::Task<> readLocations();

    QString m_kind = QStringLiteral("location");
    int m_selectedIndex = -1;
    locations::LocationChoiceModel *m_locations;
    bool m_locationsRead = false;
    bool m_goWaiting = false;
    QString m_url;
};

// "/pickUpPointList": the entry points; confirming answers the chosen one to the line test.
class EntryPointListController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(EntryPointListModel *entryPoints READ entryPointModel CONSTANT)

public:
    explicit EntryPointListController(QObject *parent = nullptr);

    void onInit() override;
    void onReady() override;

    [[nodiscard]] int selectedIndex() const { return m_selectedIndex; }
    [[nodiscard]] EntryPointListModel *entryPointModel() const { return m_entryPoints; }
    [[nodiscard]] const QList<PickUpPoint> &entryPoints() const {
        return m_entryPoints->entryPoints();
    }
    void setEntryPoints(QList<PickUpPoint> points);

    Q_INVOKABLE void select(int index);
    Q_INVOKABLE void confirmEntryPoint();

Q_SIGNALS:
    void selectionChanged();

private:
    int m_selectedIndex = -1;
    EntryPointListModel *m_entryPoints;
};

// Route arguments and results travel as JSON text.
[[nodiscard]] QString jsonArgument(const nlohmann::ordered_json &json);
[[nodiscard]] nlohmann::ordered_json jsonOfArgument(const QVariant &argument);

} // namespace app::pages::speedtest
