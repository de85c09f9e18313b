/*
 * Wraps dlopen and dlsym; a failed open shows as null lookups.
 */
#include "host/posix/runtime_library.hpp"

#include <dlfcn.h>

namespace quelfar::host {

RuntimeLibrary::RuntimeLibrary(const char* file, SymbolBinding binding)
    : handle_(::dlopen(file, (binding == SymbolBinding::lazy ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL)) {}

// On Linux a null handle is RTLD_DEFAULT, a process-wide search.
void* RuntimeLibrary::address_of(const char* name) const {
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace quelfar::host
