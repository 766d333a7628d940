/*
 * Gives the types marked with it default symbol visibility, so other modules can link against
 * them.
 */
#pragma once

#if defined(PLIMO_ENGINE_LIBRARY)
#define PLIMO_ENGINE_EXPORT __attribute__((visibility("default")))
#else
#define PLIMO_ENGINE_EXPORT __attribute__((visibility("default")))
#endif
