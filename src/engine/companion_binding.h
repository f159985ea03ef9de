// Start-up's binding of the companion libraries, with the messages a missing
// library or entry shows.
#pragma once
#include <string>

#include "core/companion_libraries.h"

// What a binder found: the library (with the host's error number and text
// when it is missing), or nothing yet because its wrapper is not built.
enum class BindResult { Bound, Missing, NotBuilt };
struct BindError {
    int number = 0;
    std::string text;
};

// Binders, replaceable by tests; each fills its table's entries.
using ZlibBinder = BindResult (*)(ZlibTable& table, BindError& error);
using PngBinder = BindResult (*)(PngTable& table, BindError& error);
using SnappyBinder = BindResult (*)(SnappyTable& table, BindError& error);
extern ZlibBinder g_bindZlib;
extern PngBinder g_bindPng;
extern SnappyBinder g_bindSnappy;
void ResetCompanionBinders();

// Steps of start-up; they show their boxes and never end start-up.
void BindZlibLibrary();
void BindPngLibrary();
void BindSnappyLibrary();
// True when every Snappy entry is there (the save data needs all four).
bool SnappyLibraryUsable();
void ReleaseCompanionLibraries();
