#include "platform/servicemanager.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>

using namespace platform;

class TestVendorLibraries : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() {
        qputenv("XDG_STATE_HOME", m_dir.filePath("state").toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_dir.filePath("run").toUtf8());
    }

    void tolvexRegistersTheService() {
        QLibrary library(QStringLiteral(TOLVEX_PATH));
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        using CreateService =
            std::uint8_t (*)(const char16_t *, const char16_t *, const char16_t *);
        const auto createService =
            reinterpret_cast<CreateService>(library.resolve("createService"));
        QVERIFY(createService);

        QCOMPARE(createService(u"PlimoXQuendral", u"PlimoXQuendral", u"/opt/PlimoXQuendral.exe"),
                 1);
        auto manager = createServiceManager();
        const ScHandle scm = manager->openSCManager(ServiceAccess::ScManagerConnect);
        const ScHandle service =
            manager->openService(scm, "PlimoXQuendral", ServiceAccess::ServiceQueryStatus);
        QVERIFY(service != 0);
        QFile record(m_dir.filePath("state/PlimoX/services/PlimoXQuendral.json"));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY(record.readAll().contains("\"binaryPath\": \"/opt/PlimoXQuendral.exe\""));
        manager->closeServiceHandle(service);
        manager->closeServiceHandle(scm);

        // A second registration of the same name fails, as the service exists.
        QCOMPARE(createService(u"PlimoXQuendral", u"PlimoXQuendral", u"/opt/other.exe"), 0);
        QCOMPARE(createService(nullptr, nullptr, nullptr), 0);
    }

    void lokaraListsThisMachinesInterfaces() {
        QLibrary library(QStringLiteral(LOKARA_PATH));
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        using List = const char *(*)();
        const auto list = reinterpret_cast<List>(library.resolve("get_interfaces_gateway_mac"));
        QVERIFY(list);
        const QString text = QString::fromUtf8(list());
        const QStringList entries = text.split('|', Qt::SkipEmptyParts);
        const QStringList interfaces =
            QDir("/sys/class/net").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(entries.size(), interfaces.size() - (interfaces.contains("lo") ? 1 : 0));

        static const QRegularExpression entry(
            R"(^([^_]+)_((?:\d{1,3}\.){3}\d{1,3})?_([0-9a-f]{2}(?::[0-9a-f]{2}){5})?$)");
        bool gatewaySeen = false;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const auto match = entry.match(entries[i]);
            QVERIFY2(match.hasMatch(), qPrintable(entries[i]));
            QVERIFY(interfaces.contains(match.captured(1)));
            // The interfaces with a default gateway come first.
            if (!match.captured(2).isEmpty())
                QVERIFY2(i == 0 || gatewaySeen, qPrintable(text));
            gatewaySeen = gatewaySeen || !match.captured(2).isEmpty();
        }

        QFile routes("/proc/net/route");
        QVERIFY(routes.open(QIODevice::ReadOnly));
        const bool hasDefault = routes.readAll().contains("\t00000000\t");
        if (hasDefault)
            QVERIFY2(!entry.match(entries.value(0)).captured(2).isEmpty(), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestVendorLibraries)
#include "tst_vendorlibraries.moc"
