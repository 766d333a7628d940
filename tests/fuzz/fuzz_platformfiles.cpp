// The platform layer's stored files, each as the file would hold it: registry.json through the
// registry, a service record through the service manager, and the settings override file through
// the settings reader. The first byte chooses which. What is read must serve: a value set in the
// registry reads back, a service whose record does not open can be created again, and settings
// that load can be copied and printed.

#include "tests/fuzz/fuzzsupport.h"

#include "platform/knownfolders.h"
#include "platform/registry.h"
#include "platform/servicemanager.h"
#include "platform/settingsfile.h"
#include "platform/storedfile.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Puts the input in place of the file, with no damaged copy of an earlier input beside it.
void placeFile(const QString &path, QByteArrayView bytes) {
    for (const QString &copy : platform::damagedCopies(path))
        QFile::remove(copy);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), bytes.size()) != bytes.size())
        fail("cannot write the stored file");
}

void fuzzRegistry(QByteArrayView content) {
    placeFile(QDir(platform::knownFolderPath(platform::KnownFolder::UserRegistry))
                  .filePath(QStringLiteral("registry.json")),
              content);
    const auto registry = platform::createRegistry();
    platform::RegKey key = 0;
    // The key every installation has opens whatever the file holds.
    if (registry->regOpenKeyEx(
            platform::RegistryRoot::CurrentUser,
            QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"),
            platform::RegistryAccess::AllAccess, &key) != platform::RegistryStatus::Success)
        fail("the Internet Settings key does not open");
    std::uint32_t type = 0;
    QByteArray data;
    (void)registry->regQueryValueEx(key, QStringLiteral("ProxyServer"), &type, &data);
    (void)registry->regQueryValueEx(key, QStringLiteral("ProxyEnable"), &type, &data);
    QByteArray on(4, '\0');
    qToLittleEndian<quint32>(1, on.data());
    if (registry->regSetValueEx(key, QStringLiteral("ProxyEnable"), platform::RegistryType::Dword,
                                on) != platform::RegistryStatus::Success)
        fail("a value cannot be set");
    if (registry->regQueryValueEx(key, QStringLiteral("ProxyEnable"), &type, &data) !=
            platform::RegistryStatus::Success ||
        type != platform::RegistryType::Dword || data != on)
        fail("the value set reads back otherwise");
    registry->regCloseKey(key);
}

void fuzzServiceRecord(QByteArrayView content) {
    const QString name = QStringLiteral("FuzzService");
    const QString path = QDir(platform::knownFolderPath(platform::KnownFolder::ServiceManagerState))
                             .filePath(name + QStringLiteral(".json"));
    placeFile(path, content);
    const auto manager = platform::createServiceManager();
    const platform::ScHandle scm =
        manager->openSCManager(platform::ServiceAccess::ScManagerAllAccess);
    if (scm == 0)
        fail("the service manager does not open");
    // Only the record is read: a status query would signal the pid and connect to the socket the
    // input names.
    platform::ScHandle service =
        manager->openService(scm, name, platform::ServiceAccess::ServiceQueryStatus);
    if (service == 0) {
        service = manager->createService(scm, name, name, platform::ServiceAccess::ServiceAllAccess,
                                         QStringLiteral("/bin/true"));
        if (service == 0)
            fail("a record that does not open keeps its service from being created again");
        manager->closeServiceHandle(service);
        service = manager->openService(scm, name, platform::ServiceAccess::ServiceQueryStatus);
        if (service == 0)
            fail("the service created again does not open");
    }
    manager->closeServiceHandle(service);
    manager->closeServiceHandle(scm);
    QFile::remove(path);
}

void fuzzSettingsOverride(QByteArrayView content) {
    const QString path = fuzz::sandboxPath() + QStringLiteral("/settings-override.json");
    placeFile(path, content);
    qputenv("PLIMOX_SETTINGS", QFile::encodeName(path));
    try {
        const platform::SettingsFile settings = platform::SettingsFile::load();
        // Copying and printing recurse once per level of nesting.
        const platform::SettingsFile copy = settings;
        (void)copy.values().dump();
    } catch (const platform::SettingsError &) {
    }
    qunsetenv("PLIMOX_SETTINGS");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const QByteArrayView content = fuzz::bytesOf(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        fuzzRegistry(content);
        break;
    case 1:
        fuzzServiceRecord(content);
        break;
    default:
        fuzzSettingsOverride(content);
        break;
    }
    return 0;
}
