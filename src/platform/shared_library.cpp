// Opening a desktop's library with dlopen and looking up its functions.
#include "shared_library.h"

#include <dlfcn.h>

#include <cstring>

namespace {

static_assert(sizeof(void*) == sizeof(void (*)()),
              "the table members are written with the addresses dlsym gives");

// What dlerror says, without the library's name when it starts with it.
std::string DescribeDlError(const char* soname) {
    const char* error = dlerror();
    std::string text = error != nullptr ? error : "unknown error";
    std::string prefix = std::string(soname) + ": ";
    if (text.compare(0, prefix.size(), prefix) == 0) {
        text.erase(0, prefix.size());
    }
    return text;
}

void ClearTable(const SharedLibrary& library) {
    for (std::size_t index = 0; index < library.count; ++index) {
        void* none = nullptr;
        std::memcpy(library.functions[index].member, &none, sizeof none);
    }
}

// Fills the table from an open library; false with `error` set when a
// function is missing.
bool FillTable(const SharedLibrary& library, void* handle, std::string& error) {
    for (std::size_t index = 0; index < library.count; ++index) {
        const LibraryFunction& function = library.functions[index];
        void* address = dlsym(handle, function.name);
        if (address == nullptr) {
            error = std::string("it has no ") + function.name;
            return false;
        }
        // A function pointer and a data pointer are alike on every system
        // with dlsym; the member is written as bytes, as POSIX suggests.
        std::memcpy(function.member, &address, sizeof address);
    }
    return true;
}

}  // namespace

// The library stays open once loaded: its functions may run until the
// process ends (the layers disconnect in atexit handlers).
bool LoadSharedLibrary(SharedLibrary& library, std::string& message) {
    if (!library.tried) {
        library.tried = true;
        void* handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
        std::string error;
        if (handle == nullptr) {
            error = DescribeDlError(library.soname);
        } else if (!FillTable(library, handle, error)) {
            ClearTable(library);
            dlclose(handle);
        }
        library.loaded = error.empty();
        if (!library.loaded) {
            library.error = std::string("cannot load ") + library.soname + ": " + error;
        }
    }
    if (!library.loaded) {
        message = library.error;
    }
    return library.loaded;
}
