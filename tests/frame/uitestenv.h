#pragma once

#include "app/frame/applogger.h"
#include "app/frame/dialogservice.h"
#include "app/frame/pagecontroller.h"
#include "frametestenv.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <vector>

namespace frametest {

// The process's app log written into the sandbox, read back as messages without their time.
class LogCapture {
public:
    explicit LogCapture(const XdgSandbox &sandbox) {
        setUpAppContext();
        auto &logger = app::AppLogger::instance();
        if (!logger.sink())
            logger.attachSink(std::make_unique<app::LogFileSink>(
                sandbox.path() + QStringLiteral("/operation.log"),
                app::LogFileSink::defaultSizeLimit, [](const QString &) {}));
        m_start = app::readLogLines(logger).size();
    }

    // The messages written since the capture started (or was last cleared).
    [[nodiscard]] QStringList messages() const {
        const QStringList lines = app::readLogLines(app::AppLogger::instance());
        QStringList messages;
        for (qsizetype i = m_start; i < lines.size(); ++i)
            messages << lines.at(i).section(QStringLiteral(" INFO "), 1);
        return messages;
    }
    void clear() { m_start = app::readLogLines(app::AppLogger::instance()).size(); }

private:
    qsizetype m_start = 0;
};

// Appends each toast to `toasts` as it shows, for as long as `context` lives.
inline void recordToasts(const QObject *context, QStringList *toasts) {
    QObject::connect(&app::DialogService::instance(), &app::DialogService::toastChanged, context,
                     [toasts] {
                         const app::DialogService &dialogs = app::DialogService::instance();
                         if (dialogs.isToastVisible())
                             toasts->append(dialogs.toastMessage());
                     });
}

// Frames drawn on demand: the ready hooks run when the test says a frame was drawn.
class ManualFrames {
public:
    ManualFrames() {
        app::setAfterFrameScheduler([this](QObject *context, std::function<void()> action) {
            m_pending.push_back({QPointer<QObject>(context), std::move(action)});
        });
    }
    ~ManualFrames() { app::setAfterFrameScheduler({}); }

    void drawFrame() {
        auto pending = std::move(m_pending);
        m_pending.clear();
        for (auto &[context, action] : pending) {
            if (context)
                action();
        }
    }

private:
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_pending;
};

} // namespace frametest
