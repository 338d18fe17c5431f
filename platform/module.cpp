// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/module.h"

#include <dlfcn.h>

namespace echolad {

ModuleHandle LoadModule(const std::string& path, bool local, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | (local ? RTLD_LOCAL : RTLD_GLOBAL));
    if (handle == nullptr && error != nullptr) {
        const char* text = dlerror();
        *error = text != nullptr ? text : "cannot load " + path;
    }
    return handle;
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
    if (module == nullptr) return nullptr;
    return dlsym(module, name);
}

void FreeModule(ModuleHandle module) {
    if (module != nullptr) dlclose(module);
}

}  // namespace echolad
