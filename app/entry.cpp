#include "app/frame/appmain.h"

#include "engine/entrypoint.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(App_FramePlugin)

extern "C" __attribute__((visibility("default"))) void
plimoEntryPoint_main(engine::Engine *engine, const QStringList *arguments) {
    app::startMain(engine, arguments ? *arguments : QStringList());
}
