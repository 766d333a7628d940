#pragma once

#include "app/core/platformfacilities.h"
#include "app/frame/appconfig.h"
#include "app/frame/appcontext.h"
#include "app/frame/preferencestore.h"
#include "app/frame/userstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace coretest {

// The frame's process-wide services ask the build flag, which needs the environment set.
inline void setUpAppContext() {
    auto &context = app::AppContext::instance();
    if (!context.hasConfig()) {
        context.setEnvironment(app::EnvironmentType::product);
        context.setConfig(app::AppConfig::fromSettings());
    }
}

// Points every folder of the platform layer into `dir`, so nothing outside it is touched.
inline void useFolders(const QTemporaryDir &dir) {
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR"})
        qputenv(name, dir.filePath(QString::fromLatin1(name).toLower()).toUtf8());
    setUpAppContext();
}

// The resources folder beside the test program, as the bundle has it beside PlimoX.
inline QString resourcesDirectory() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("resources"));
}

inline void signIn(const QString &uuid) {
    nlohmann::ordered_json account;
    account["uuid"] = uuid.toStdString();
    account["token"] = "token-1";
    app::UserStore::instance().currentAccount() = app::AccountRecord(account);
}

// A core configuration as generateConfig makes it, with a tunnel and a DNS section.
inline nlohmann::ordered_json coreConfig() {
    nlohmann::ordered_json config;
    config["interface_name"] = "";
    config["port"] = 7890;
    config["socks_port"] = 7891;
    config["tunnel_ipv4_address"] = "10.66.66.1/24";
    config["ipv6"] = false;
    config["tunnel_ipv6_address"] = "fd00::1/64";
    config["dns"] = {{"fake_ip_range", "198.18.0.1/16"},
                     {"fake_ip_filter", {"*.corp.example", "intra.example"}}};
    return config;
}

template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

template <typename E, typename T> QCoro::Task<bool> throwsWhileAwaited(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (const E &) {
        co_return true;
    }
    co_return false;
}

// Whether the task ends with E; waitFor itself does not carry exceptions out.
template <typename E, typename T> bool throws(QCoro::Task<T> task) {
    return QCoro::waitFor(throwsWhileAwaited<E>(std::move(task)));
}

} // namespace coretest

#include "platform/servicemanager.h"

namespace coretest {

// The port a share file names, 0 when it names none.
inline quint16 sharedPort(const QString &shareFile) {
    QFile share(shareFile);
    if (!share.open(QIODevice::ReadOnly))
        return 0;
    const auto json = nlohmann::json::parse(share.readAll().toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains("socketPort") ||
        !json["socketPort"].is_number_unsigned())
        return 0;
    const unsigned port = json["socketPort"].get<unsigned>();
    return port <= 65535 ? quint16(port) : 0;
}

// One stand-in service installed the way the installer installs it: the program in `root`, its
// share file in root/Core, registered with the manager and started. With port 0 the service
// listens on a port the system picks (never one guessed free beforehand, which something else may
// take meanwhile) and names it in its share file.
class StandInService {
public:
    StandInService(QString name, QString root, quint16 port = 0, QByteArray silentReplies = {})
        : m_name(std::move(name)), m_root(std::move(root)), m_port(port) {
        QDir().mkpath(m_root + "/Core");
        QFile::remove(executable());
        QFile::copy(resourcesDirectory() + "/Quendral.exe", executable());
        QFile share(m_root + "/Core/VeloNetShare.bin");
        if (share.open(QIODevice::WriteOnly))
            share.write(QStringLiteral("{\"socketPort\":%1}").arg(port).toUtf8());
        share.close();
        m_manager = platform::createServiceManager();
        m_scm = m_manager->openSCManager(platform::ServiceAccess::ScManagerAllAccess);
        m_service = m_manager->createService(
            m_scm, m_name, m_name, platform::ServiceAccess::ServiceAllAccess, executable());
        if (!silentReplies.isEmpty())
            qputenv("PLIMOX_QUENDRAL_SILENT", silentReplies);
        m_started = m_manager->startService(m_service);
        qunsetenv("PLIMOX_QUENDRAL_SILENT");
        if (m_started)
            m_port = sharedPort(m_root + "/Core/VeloNetShare.bin");
        if (!m_started) {
            // The service's own output says why it did not come up.
            QFile log(qEnvironmentVariable("XDG_STATE_HOME") + "/PlimoX/services/" + m_name +
                      ".log");
            log.open(QIODevice::ReadOnly);
            qWarning("service %s did not start (error %u): %s", qPrintable(m_name),
                     m_manager->lastError(), log.readAll().constData());
        }
    }

    ~StandInService() {
        m_manager->deleteService(m_service);
        m_manager->closeServiceHandle(m_service);
        m_manager->closeServiceHandle(m_scm);
    }

    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString executable() const { return m_root + "/PlimoXQuendral.exe"; }

    bool control(std::uint32_t code) {
        platform::ServiceStatus status;
        return m_manager->controlService(m_service, code, &status);
    }

    [[nodiscard]] std::uint32_t pid() {
        platform::ServiceStatusProcess status;
        return m_manager->queryServiceStatusEx(m_service, &status) ? status.processId : 0;
    }

    [[nodiscard]] QByteArray transcript() const {
        QFile file(m_root + "/quendral-transcript.log");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The transcript's events without their time stamps ("control 128", "sent 129|success").
    [[nodiscard]] QStringList events() const {
        QStringList lines;
        for (const QString &line : QString::fromUtf8(transcript()).split(u'\n')) {
            const qsizetype blank = line.indexOf(u' ');
            if (blank > 0)
                lines << line.mid(blank + 1);
        }
        return lines;
    }

private:
    QString m_name;
    QString m_root;
    quint16 m_port;
    std::unique_ptr<platform::ServiceManager> m_manager;
    platform::ScHandle m_scm = 0;
    platform::ScHandle m_service = 0;
    bool m_started = false;
};

} // namespace coretest
