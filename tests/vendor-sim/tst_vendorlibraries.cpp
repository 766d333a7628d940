#include "platform/servicemanager.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>

#include <cstdint>

using namespace platform;

namespace {

// The interfaces of this process's network namespace, from /proc/net/dev, which follows the
// namespace as /proc/net/route does.
QStringList namespaceInterfaces() {
    QFile devices(QStringLiteral("/proc/net/dev"));
    if (!devices.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    // Two heading lines, then "name: counters" a line.
    const QList<QByteArray> lines = devices.readAll().split('\n');
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            names.append(QString::fromLatin1(lines.at(i).left(colon).trimmed()));
    }
    names.sort();
    return names;
}

// The interfaces /sys shows: those of the network namespace whoever mounted /sys was in.
QStringList sysfsInterfaces() {
    QStringList names =
        QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Mounts, in a mount namespace of this process's own (never propagated back), a sysfs that shows
// this process's network namespace; false where this machine does not allow it.
bool mountFreshSysfs() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

} // namespace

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
        // The library, as the vendor's does, reads the interfaces from /sys and the routes from
        // /proc/net. In a network namespace of its own under the machine's /sys (a test run in a
        // private network) the two name different networks: the test then mounts a /sys of its
        // own network, so that the library and the test both see one machine.
        const QStringList interfaces = namespaceInterfaces();
        QVERIFY(!interfaces.isEmpty());
        if (sysfsInterfaces() != interfaces) {
            if (!mountFreshSysfs())
                QSKIP("/sys shows another network's interfaces and no fresh one can be mounted "
                      "here");
            QCOMPARE(sysfsInterfaces(), interfaces);
        }

        QLibrary library(QStringLiteral(LOKARA_PATH));
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        using List = const char *(*)();
        const auto list = reinterpret_cast<List>(library.resolve("get_interfaces_gateway_mac"));
        QVERIFY(list);
        const QString text = QString::fromUtf8(list());
        const QStringList entries = text.split('|', Qt::SkipEmptyParts);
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
