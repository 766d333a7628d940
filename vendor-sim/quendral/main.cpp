// The stand-in of the vendor's service program. The service manager starts it with
// PLIMOX_SERVICE_NAME and PLIMOX_SERVICE_CONTROL; it reads its socket port from
// Core/VeloNetShare.bin beside itself and the initialisation vector from the deployment settings
// (aesIv). A socketPort of 0 there makes it listen on a port the system picks, which it writes back
// into the share file before the service manager sees it running.
//
// Knobs for tests, from the environment the manager passes on:
//   PLIMOX_QUENDRAL_FAIL    reply keys (128_config, 128, 129, 130, 136) answered with "fail"
//   PLIMOX_QUENDRAL_SILENT  reply keys never answered
//   PLIMOX_QUENDRAL_HOLD    reply keys whose replies are held back until control code 202 sends
//   every held reply, in order, in one write
//   PLIMOX_QUENDRAL_REFUSE  control codes refused as unknown ("error 1052")
//   PLIMOX_QUENDRAL_DIE_ON  control codes on which the service process dies at once
//   PLIMOX_QUENDRAL_EAGER_START  when set, an accepted start message starts the core at once and
//   its reply and the start reply go out in one write
//   PLIMOX_QUENDRAL_TRANSCRIPT  transcript path (default quendral-transcript.log beside the
//   program)
//   PLIMOX_QUENDRAL_CONFIG_COPY  file that receives the decrypted configuration of each accepted
//   start message
// Control codes 200 and 201 make it send "Velonet die" and "Wintun die".
// The transcript names every control code it received ("control 128") and every reply it sent.

#include "platform/fileversion.h"
#include "platform/settingsfile.h"
#include "quendralservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>

#ifndef QUENDRAL_VERSION_MAJOR
#error "the build sets the program's version"
#endif

PLIMOX_FILE_VERSION_RECORD(QUENDRAL_VERSION_MAJOR, QUENDRAL_VERSION_MINOR, QUENDRAL_VERSION_PATCH,
                           QUENDRAL_VERSION_BUILD);

namespace {

QSet<QString> listFromEnvironment(const char *name) {
    QSet<QString> keys;
    const QStringList items = qEnvironmentVariable(name).split(',', Qt::SkipEmptyParts);
    for (const QString &item : items)
        keys.insert(item.trimmed());
    return keys;
}

int fail(const char *message, const QString &detail = {}) {
    std::fprintf(stderr, "quendral: %s%s%s\n", message, detail.isEmpty() ? "" : " ",
                 qPrintable(detail));
    return 1;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);

    quendral::ServiceOptions options;
    options.controlSocketPath = qEnvironmentVariable("PLIMOX_SERVICE_CONTROL");
    if (options.controlSocketPath.isEmpty())
        return fail("PLIMOX_SERVICE_CONTROL is not set: start me through the service manager");

    const QDir home(QCoreApplication::applicationDirPath());
    QFile share(home.filePath(QStringLiteral("Core/VeloNetShare.bin")));
    if (!share.open(QIODevice::ReadOnly))
        return fail("cannot read", share.fileName());
    const QByteArray shareText = share.readAll();
    const auto shareJson = nlohmann::json::parse(
        shareText.constData(), shareText.constData() + shareText.size(), nullptr, false);
    if (!shareJson.is_object() || !shareJson.contains("socketPort") ||
        !shareJson["socketPort"].is_number_unsigned() ||
        shareJson["socketPort"].get<unsigned>() > 65535)
        return fail("VeloNetShare.bin holds no socketPort");
    options.socketPort = quint16(shareJson["socketPort"].get<unsigned>());
    options.shareFilePath = share.fileName();

    try {
        const QString defaults = qEnvironmentVariable("PLIMOX_SETTINGS_DEFAULTS",
                                                      QStringLiteral(QUENDRAL_DEFAULT_SETTINGS));
        options.iv = platform::SettingsFile::load(defaults).string("aesIv").toUtf8();
    } catch (const std::exception &error) {
        return fail("cannot read the settings:", QString::fromUtf8(error.what()));
    }
    if (options.iv.size() != 16)
        return fail("the setting aesIv is not 16 characters");

    options.transcriptPath = qEnvironmentVariable(
        "PLIMOX_QUENDRAL_TRANSCRIPT", home.filePath(QStringLiteral("quendral-transcript.log")));
    options.configCopyPath = qEnvironmentVariable("PLIMOX_QUENDRAL_CONFIG_COPY");
    options.failingReplies = listFromEnvironment("PLIMOX_QUENDRAL_FAIL");
    options.silentReplies = listFromEnvironment("PLIMOX_QUENDRAL_SILENT");
    options.heldReplies = listFromEnvironment("PLIMOX_QUENDRAL_HOLD");
    for (const QString &code : listFromEnvironment("PLIMOX_QUENDRAL_REFUSE"))
        options.refusedCodes.insert(code.toInt());
    for (const QString &code : listFromEnvironment("PLIMOX_QUENDRAL_DIE_ON"))
        options.fatalCodes.insert(code.toInt());

    options.eagerStart = qEnvironmentVariableIsSet("PLIMOX_QUENDRAL_EAGER_START");

    quendral::QuendralService service(options);
    QObject::connect(&service, &quendral::QuendralService::stopRequested, &app,
                     &QCoreApplication::quit);
    if (!service.start())
        return 1;
    return app.exec();
}
