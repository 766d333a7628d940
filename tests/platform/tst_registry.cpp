#include "platform/registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace platform;

namespace {

const QString internetSettings =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

QByteArray dword(quint32 value) {
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray wide(const QString &text) {
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
}

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8()); }

    void valuesSurviveAsWindowsStoresThem() {
        auto registry = createRegistry();
        RegKey key = 0;
        QCOMPARE(registry->regOpenKeyEx(RegistryRoot::CurrentUser, internetSettings,
                                        RegistryAccess::AllAccess, &key),
                 RegistryStatus::Success);
        QCOMPARE(registry->regSetValueEx(key, "ProxyEnable", RegistryType::Dword, dword(1)),
                 RegistryStatus::Success);
        QCOMPARE(
            registry->regSetValueEx(key, "ProxyServer", RegistryType::Sz, wide("127.0.0.1:7890")),
            RegistryStatus::Success);
        QCOMPARE(registry->regCloseKey(key), RegistryStatus::Success);

        // A second session reads what the first wrote; key names ignore case.
        auto reader = createRegistry();
        QCOMPARE(reader->regOpenKeyEx(RegistryRoot::CurrentUser, internetSettings.toLower(),
                                      RegistryAccess::Read, &key),
                 RegistryStatus::Success);
        std::uint32_t type = 0;
        QByteArray data;
        QCOMPARE(reader->regQueryValueEx(key, "ProxyEnable", &type, &data),
                 RegistryStatus::Success);
        QCOMPARE(type, RegistryType::Dword);
        QCOMPARE(data, dword(1));
        QCOMPARE(reader->regQueryValueEx(key, "ProxyServer", &type, &data),
                 RegistryStatus::Success);
        QCOMPARE(type, RegistryType::Sz);
        QCOMPARE(data, wide("127.0.0.1:7890"));
        QCOMPARE(reader->regQueryValueEx(key, "Missing", &type, &data),
                 RegistryStatus::FileNotFound);
        reader->regCloseKey(key);

        QFile file(m_dir.filePath(QStringLiteral("PlimoX/registry.json")));
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("\"ProxyServer\": {\n      \"type\": \"REG_SZ\",\n      \"value\": "
                              "\"127.0.0.1:7890\""));
    }

    void failuresLeaveTheRegistryAlone() {
        auto registry = createRegistry();
        RegKey key = 0;
        QCOMPARE(registry->regOpenKeyEx(RegistryRoot::CurrentUser, "Software\\Nobody", 0, &key),
                 RegistryStatus::FileNotFound);
        QCOMPARE(registry->regOpenKeyEx(0x80000002, internetSettings, 0, &key),
                 RegistryStatus::InvalidHandle);
        QCOMPARE(registry->regSetValueEx(999, "ProxyEnable", RegistryType::Dword, dword(0)),
                 RegistryStatus::InvalidHandle);
        QCOMPARE(registry->regOpenKeyEx(RegistryRoot::CurrentUser, internetSettings, 0, &key),
                 RegistryStatus::Success);
        QCOMPARE(registry->regSetValueEx(key, "ProxyEnable", RegistryType::Dword, "\1"),
                 RegistryStatus::InvalidParameter);
        registry->regCloseKey(key);
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
