#include "app/core/coreseams.h"
#include "app/core/coreserviceclient.h"
#include "app/core/nativechannels.h"
#include "app/core/platformfacilities.h"
#include "app/frame/preferencestore.h"
#include "tests/core/coretestenv.h"

#include <QtTest>

using namespace app;

// The platform object's stop against the stand-in service: what the service answers decides the
// state that is reported.
class TestServiceStop : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QList<int> m_states;
    int m_services = 0;

    // A stand-in service with the knob set, and the client connected to it.
    std::unique_ptr<coretest::StandInService> connectedService(const char *knob = nullptr,
                                                               const QByteArray &value = {}) {
        if (knob)
            qputenv(knob, value);
        // A root of its own: the transcript tells of this service alone.
        auto service = std::make_unique<coretest::StandInService>(
            "PlimoXQuendral", m_dir.filePath(QStringLiteral("service-%1").arg(++m_services)));
        if (knob)
            qunsetenv(knob);
        if (!service->started())
            qFatal("the stand-in service did not start");
        auto &client = CoreServiceClient::instance();
        client.setServicePort(service->port());
        coretest::await(client.connectServiceSocket());
        return service;
    }

    bool stopWith(const char *knob, const QByteArray &value, std::uint32_t *pid = nullptr) {
        const auto service = connectedService(knob, value);
        const bool stopped = coretest::await(corePlatform().stopCore());
        if (pid)
            *pid = service->pid();
        return stopped;
    }

private Q_SLOTS:
    void initTestCase() {
        coretest::useFolders(m_dir);
        replacePlatformFacilities(PlatformFacilities::createSystem());
        coretest::await(loadPreferenceStore());
        registerNativeChannels();
        CoreServiceClient::instance().configure("PlimoXQuendral", "PlimoX",
                                                m_dir.filePath("xdg_data_home/PlimoX/Core"), {});
        CoreServiceClient::instance().setReplyTimeout(std::chrono::milliseconds(2000));
        setConnectionStateReporter([this](int state) { m_states << state; });
    }

    void init() { m_states.clear(); }

    void aConfirmedStopReportsDisconnected() {
        QVERIFY(stopWith(nullptr, {}));
        QCOMPARE(m_states, QList<int>{0});
    }

    void aStopThatFailsReportsConnected_data() {
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("reply fails") << QByteArray("PLIMOX_QUENDRAL_FAIL") << QByteArray("129");
        QTest::newRow("code refused") << QByteArray("PLIMOX_QUENDRAL_REFUSE") << QByteArray("129");
        QTest::newRow("service dies") << QByteArray("PLIMOX_QUENDRAL_DIE_ON") << QByteArray("129");
    }
    void aStopThatFailsReportsConnected() {
        QFETCH(QByteArray, knob);
        QFETCH(QByteArray, value);
        std::uint32_t pid = 0;
        QVERIFY(!stopWith(knob.constData(), value, &pid));
        QCOMPARE(m_states, QList<int>{2});
        if (knob.endsWith("DIE_ON"))
            QCOMPARE(pid, 0u);
    }

    // Two stops under way at once (a sign-out during the user's stop, the user's stop during a
    // restart's): the service's answer tells both, and neither runs out and reports the core as
    // running.
    void overlappingStopsBothTakeTheAnswer() {
        const auto service = connectedService();
        QVERIFY(CoreServiceClient::instance().isSocketReady());
        QCoro::Task<bool> first = corePlatform().stopCore();
        QCoro::Task<bool> second = corePlatform().stopCore();
        QVERIFY(coretest::await(std::move(second)));
        QVERIFY(coretest::await(std::move(first)));
        QCOMPARE(m_states, (QList<int>{0, 0}));
        QCOMPARE(service->transcript().count("control 129"), 2);
    }
};

QTEST_GUILESS_MAIN(TestServiceStop)
#include "tst_servicestop.moc"
