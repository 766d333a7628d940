#pragma once

#include <QStringList>

namespace engine {
class Engine;
}

// The application library exports its entry points as C functions named
// "plimoEntryPoint_" + the entry-point name ("main" by default). The engine calls one once, on the
// UI thread, with itself and the project's arguments; the function starts the application and
// returns at once (its asynchronous work continues on the event loop).
using ApplicationEntryPoint = void (*)(engine::Engine *engine, const QStringList *arguments);

#define PLIMO_ENTRY_POINT_PREFIX "plimoEntryPoint_"
