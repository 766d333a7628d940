#pragma once

#include "host/plugins/updatefeed.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace engine {
class PluginRegistrar;
}

namespace host {

// What the updater asks of the user and tells them.
class UpdatePrompter {
public:
    virtual ~UpdatePrompter() = default;
    // Whether the user wants `item` downloaded now.
    virtual bool askToDownload(const UpdateItem &item, const QString &currentVersion) = 0;
    virtual void tell(const QString &message, bool isError) = 0;
};

// Message boxes of the host program.
std::unique_ptr<UpdatePrompter> createDialogPrompter();

// The auto-updater: reads the update feed, offers a newer version, and with the user's consent
// downloads it and keeps it only when its Ed25519 signature verifies with the configured public
// key. A downloaded update is never run: it is left in the updates folder for the user to install.
// A check that ends without a newer version is reported to the application on the channel,
// "onUpdaterError" ({message, feedURL, inBackground}) when the feed could not be read and
// "onUpdateNotAvailable" ({feedURL, inBackground}) when it offers nothing newer; the updater shows
// nothing of its own for them. A check asked for while a background check runs takes that check's
// answer as its own. An update whose download was cut off (the program killed half-way) leaves a
// partial file, which the next start removes.
class AutoUpdaterPlugin : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        UpToDate,
        Declined,
        Downloaded,
        FeedFailed,
        DownloadFailed,
        SignatureRejected,
    };
    Q_ENUM(Outcome)

    AutoUpdaterPlugin(engine::PluginRegistrar *registrar, std::unique_ptr<UpdatePrompter> prompter);
    ~AutoUpdaterPlugin() override;

    // Starts a check unless one is running; the outcome arrives as checkFinished. Asked for
    // (not in the background) while a check runs, it is answered with that check's outcome.
    void checkForUpdates(bool inBackground);

    // The feed is read within this time in whole, however steadily it trickles in.
    void setFeedTimeLimit(std::chrono::milliseconds limit) { m_feedTimeLimit = limit; }

    [[nodiscard]] QUrl feedUrl() const { return m_feedUrl; }
    [[nodiscard]] int scheduledIntervalSeconds() const;
    [[nodiscard]] QString downloadedFile() const { return m_downloadedFile; }

    // Where verified updates are kept.
    static QString updatesDirectory();

Q_SIGNALS:
    void checkFinished(host::AutoUpdaterPlugin::Outcome outcome);

private:
    QCoro::Task<> runCheck();
    void finish(Outcome outcome, const QString &message);
    void handleCalls();

    engine::PluginRegistrar *m_registrar;
    std::unique_ptr<UpdatePrompter> m_prompter;
    QNetworkAccessManager *m_network;
    QUrl m_feedUrl;
    QTimer m_schedule;
    std::chrono::milliseconds m_feedTimeLimit{60000};
    bool m_checking = false;
    // Whether the running check's answer goes to nobody who asked for it.
    bool m_inBackground = true;
    QString m_downloadedFile;
};

} // namespace host
