// The stored files: config_sp.json into the preference store and userInfo.json into the account,
// each as the file would hold it, plain (a legacy file) or encrypted, then read by their readers
// and saved again, with what a start reads of the preferences. A save of what was read must succeed
// and read back the same. The first byte chooses: bit 0 the account file, bit 1 the encrypted form.

#include "tests/fuzz/fuzzsupport.h"

#include "app/api/backendapi.h"
#include "app/api/models/records.h"
#include "app/diagnostics/ipinfo.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/appfiles.h"
#include "app/frame/appsettings.h"
#include "app/frame/preferencestore.h"
#include "app/frame/userstore.h"
#include "app/locations/customrules.h"
#include "app/locations/exitlocations.h"
#include "app/locations/networkoptions.h"
#include "platform/storedfile.h"
#include "tests/fakes/awaittask.h"

#include <QFile>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("cannot write the stored file");
}

void fuzzPreferences(const QByteArray &content) {
    const QString path = app::preferencesFilePath();
    for (const QString &copy : platform::damagedCopies(path))
        QFile::remove(copy);
    writeBytes(path, content);
    fakes::awaitDone(app::loadPreferenceStore());
    app::PreferenceStore &store = app::preferenceStore();

    QStringList keys;
    for (const auto &item : store.values().items())
        keys.append(QString::fromStdString(item.key()));
    // Each value by the reader of its kind, as its owner would read it; a reader of another kind
    // would only forget it.
    for (const QString &key : keys) {
        const nlohmann::ordered_json &value = store.values()[key.toStdString()];
        if (value.is_boolean()) {
            (void)store.readBoolPreference(key, false);
        } else if (value.is_number()) {
            (void)store.readIntPreference(key, 7);
        } else if (value.is_string()) {
            try {
                (void)app::readJsonPreference(key);
            } catch (const app::StoredDocumentError &) {
            }
            (void)app::readListPreference(key);
        } else {
            (void)store.readStringPreference(key);
        }
    }

    // What a start reads of them.
    (void)app::diagnostics::readCachedIpInfo();
    (void)app::locations::loadSelectedLocation();
    (void)app::locations::loadRecentLocations();
    (void)app::locations::loadLocalRules();
    (void)app::locations::readNetworkOptions();
    (void)app::locations::loadProxyModeConfig();

    const nlohmann::ordered_json kept = store.values();
    if (!fakes::awaitTask(store.savePreferencesFile()))
        fail("the preferences read from the file cannot be saved");
    app::PreferenceStore reread(path);
    fakes::awaitDone(reread.load());
    if (reread.values() != kept)
        fail("the saved preferences read back otherwise");
}

void fuzzAccount(const QByteArray &content) {
    const QString path = fakes::awaitTask(app::getUserInfoFilePath());
    writeBytes(path, content);
    std::optional<app::AccountRecord> account;
    try {
        account = fakes::awaitTask(app::loadStoredAccount());
    } catch (const app::StoredDocumentError &) {
        return;
    } catch (const app::FileError &) {
        return;
    }
    if (!account)
        return;
    try {
        const app::AccountInfo info = app::accountInfoOf(*account);
        (void)app::toJson(info, app::UnsetRequired::writeNull).dump();
    } catch (const app::RecordReadError &) {
    } catch (const app::RequiredFieldError &) {
    } catch (const app::ConversionError &) {
    }

    app::UserStore store;
    store.currentAccount() = account;
    if (!fakes::awaitTask(app::saveUserInfoFile(store)))
        fail("the account was not saved");
    const std::optional<app::AccountRecord> reread = fakes::awaitTask(app::loadStoredAccount());
    if (reread != account)
        fail("the saved account reads back otherwise");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    QByteArray content = fuzz::bytesOf(data + 1, size - 1).toByteArray();
    if (data[0] & 2) {
        static const QByteArray key = app::AppSettings::instance().aesKey().toUtf8();
        static const QByteArray iv = app::AppSettings::instance().aesIv().toUtf8();
        content = app::encryptBytes(content, key, iv).toBase64();
    }
    if (data[0] & 1)
        fuzzAccount(content);
    else
        fuzzPreferences(content);
    return 0;
}
