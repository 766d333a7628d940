// A stand-in application library: its entry point records what the engine handed it.
#include "engine/engine.h"
#include "engine/entrypoint.h"

extern "C" __attribute__((visibility("default"))) void
plimoEntryPoint_main(engine::Engine *engine, const QStringList *arguments) {
    engine->setProperty("entryArguments", *arguments);
    engine->setProperty("entryName", QStringLiteral("main"));
}

extern "C" __attribute__((visibility("default"))) void plimoEntryPoint_other(engine::Engine *engine,
                                                                             const QStringList *) {
    engine->setProperty("entryName", QStringLiteral("other"));
}
