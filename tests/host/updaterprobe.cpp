// A start of the host program with its auto-updater alone: registers the updater and ends.
#include "host/plugins/autoupdaterplugin.h"

#include "engine/engine.h"

#include <QGuiApplication>

#include <memory>

namespace {

class SilentPrompter final : public host::UpdatePrompter {
public:
    bool askToDownload(const host::UpdateItem &, const QString &) override { return false; }
    void tell(const QString &, bool) override {}
};

} // namespace

int main(int argc, char *argv[]) {
    QGuiApplication application(argc, argv);
    engine::Engine engine{engine::EngineProject()};
    new host::AutoUpdaterPlugin(engine.registrarForPlugin(QStringLiteral("AutoUpdaterPlugin")),
                                std::make_unique<SilentPrompter>());
    return 0;
}
