// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a shared library and looking up its exports: our stand-in for the
// platform's dynamic library loading (dlopen).
//
// Threads: GUI thread (and CreateOpenAsio, which runs there). Loading runs
// the library's constructors, reads files and allocates; never call it from a
// real-time thread. Symbol lookup on a loaded module may run on any thread.
#pragma once

#include <string>

namespace echolad {

using ModuleHandle = void*;

// Loads the library at path (a bare name goes through the system search).
// Returns nullptr on failure; error (if given) then receives the loader's text.
// local: keep the library's symbols out of the global scope (driver modules).
ModuleHandle LoadModule(const std::string& path, bool local = true, std::string* error = nullptr);
// The address of an exported symbol, or nullptr.
void* ModuleSymbol(ModuleHandle module, const char* name);
// Drops one load of the library; a null handle is ignored.
void FreeModule(ModuleHandle module);

}  // namespace echolad
