#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace engine {
class Engine;
}

namespace app {

class AppContext;

// The webview window whose title bar this process serves, when started for that.
struct TitleBarRequest {
    qint64 windowId = 0;
    qint64 arg = 0;
    bool operator==(const TitleBarRequest &) const = default;
};

// "web_view_title_bar" followed by an integer window id (and optionally a second integer).
std::optional<TitleBarRequest> titleBarRequestFrom(const QStringList &arguments);

// The application's entry: the title-bar mode, or the init chain and the root view.
QCoro::Task<> main(QStringList arguments);

// The start-up steps, strictly in order.
QCoro::Task<> runInitChain(AppContext &context);

// Called by the engine: starts `main` on the event loop.
void startMain(engine::Engine *engine, QStringList arguments);

} // namespace app
