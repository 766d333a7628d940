/*
 * Declares the four controllers behind the diagnosis and network pages, which QML reads through
 * properties and drives through invokable methods. They rely on onInit running before onReady,
 * since the route arguments are read in the first and used in the second. A class with changing
 * values announces them through a single signal, so one emission refreshes everything bound to it.
 */
#pragma once

#include "app/diagnostics/networkdiagnosis.h"
#include "app/frame/pagecontroller.h"

#include <QColor>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace app::support {

// "/networkTest": runs the diagnosis when the page is ready and again on "testAgain".
class NetworkTestController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QString connection READ connection NOTIFY stateChanged)
    Q_PROPERTY(QString otherVpn READ otherVpn NOTIFY stateChanged)
    Q_PROPERTY(QString proxy READ proxy NOTIFY stateChanged)
    Q_PROPERTY(QString dns READ dns NOTIFY stateChanged)
    Q_PROPERTY(QString reportUpload READ reportUpload NOTIFY stateChanged)
    Q_PROPERTY(bool running READ running NOTIFY stateChanged)
    Q_PROPERTY(bool isReport READ isReport CONSTANT)
    Q_PROPERTY(bool hideBack READ hideBack CONSTANT)

public:
    // The default takes the system's environment; a caller can pass another one to run the
    // diagnosis against.
    explicit NetworkTestController(diagnostics::DiagnosisEnvironment environment =
                                       diagnostics::DiagnosisEnvironment::system());

    void onInit() override;
    void onReady() override;

    // This getter and the four after it return an empty string until onInit has created the
    // diagnosis.
    [[nodiscard]] QString connection() const;
    [[nodiscard]] QString otherVpn() const;
    [[nodiscard]] QString proxy() const;
    [[nodiscard]] QString dns() const;
    [[nodiscard]] QString reportUpload() const;
    [[nodiscard]] bool running() const;
    // Declared CONSTANT for QML because onInit sets it once from the route arguments and nothing
    // in the class changes it later.
    [[nodiscard]] bool isReport() const { return m_isReport; }
    [[nodiscard]] bool hideBack() const { return m_hideBack; }
    // A borrowed pointer: null before onInit, and valid no longer than this controller.
    [[nodiscard]] diagnostics::NetworkDiagnosis *diagnosis() const { return m_diagnosis.get(); }

    Q_INVOKABLE void testAgain();
    Q_INVOKABLE void goBack();

Q_SIGNALS:
    void stateChanged();

private:
    diagnostics::DiagnosisEnvironment m_environment;
    bool m_isReport = false;
    bool m_hideBack = false;
    // Built in onInit rather than in the constructor, because it needs isReport from the route
    // arguments.
    std::unique_ptr<diagnostics::NetworkDiagnosis> m_diagnosis;
};

// "/environmental": the consent box and the start of a diagnosis.
class EnvironmentCheckController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(bool agreed READ agreed WRITE setAgreed NOTIFY agreedChanged)

public:
    void onInit() override;
    [[nodiscard]] bool agreed() const { return m_agreed; }
    // Emits agreedChanged only when the value differs, which keeps a two-way QML binding from
    // looping.
    void setAgreed(bool agreed);
    // Signed out with the box ticked: the sign-in starts and the page stays.
    Q_INVOKABLE void startDetection();

Q_SIGNALS:
    void agreedChanged();

private:
    // Starts unticked. startDetection passes it on as the isReport argument of the test.
    bool m_agreed = false;
};

// "/networkDetection": the self-help menu.
class NetworkDetectionController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")

public:
    void onInit() override;
    Q_INVOKABLE void checkEnvironment();
    Q_INVOKABLE void openSpeedTest();
    Q_INVOKABLE void openRepairPage();
};

// "/network": the local connectivity and the backend's record of the user's address.
class NetworkInfoController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QString country READ country NOTIFY infoChanged)
    Q_PROPERTY(QString state READ state NOTIFY infoChanged)
    Q_PROPERTY(QString city READ city NOTIFY infoChanged)
    Q_PROPERTY(QString isp READ isp NOTIFY infoChanged)
    Q_PROPERTY(QString ip READ ip NOTIFY infoChanged)
    Q_PROPERTY(QString networkStateText READ networkStateText NOTIFY infoChanged)
    Q_PROPERTY(QColor networkStateColour READ networkStateColour NOTIFY infoChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY infoChanged)

public:
    void onInit() override;
    void onReady() override;
    void onClose() override;

    [[nodiscard]] QString country() const { return m_country; }
    [[nodiscard]] QString state() const { return m_state; }
    [[nodiscard]] QString city() const { return m_city; }
    [[nodiscard]] QString isp() const { return m_isp; }
    [[nodiscard]] QString ip() const { return m_ip; }
    [[nodiscard]] QString networkStateText() const { return m_networkStateText; }
    [[nodiscard]] QColor networkStateColour() const { return m_networkStateColour; }
    [[nodiscard]] bool loading() const { return m_loading; }

    // Converts the kinds to names and calls the string overload, so the usable-or-not decision is
    // made in one place.
    void showConnectivity(const QList<platform::ConnectivityKind> &kinds);
    void showConnectivity(const QStringList &kinds);
    // Holds loading at true for the time of the request. If the page closes meanwhile, the address
    // fields are left untouched.
    QCoro::Task<> loadNetworkInfo();

Q_SIGNALS:
    void infoChanged();

private:
    QString m_country, m_state, m_city, m_isp, m_ip, m_networkStateText;
    // The error red, in force until the first connectivity check has ended.
    QColor m_networkStateColour{0xF4, 0x43, 0x36};
    bool m_loading = false;
    // Kept so that onClose can cut exactly this subscription to the shared change notifier.
    QMetaObject::Connection m_connectivity;
};

} // namespace app::support
