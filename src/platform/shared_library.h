// Shared libraries opened at run time, when a desktop layer first needs
// one, so that the binary starts wherever the C library does and a run
// pays only for the library of the desktop it talks to. Each library's
// functions land in one table of function pointers kept beside the layer
// that calls them (libxcb.h, libwayland_client.h, libsystemd.h), whose
// members are named as the library names its functions.
#pragma once

#include <cstddef>
#include <string>

// One function a table wants: its name in the library and the member of
// the table that receives its address.
struct LibraryFunction {
    const char* name;
    void* member;
};

// One library, by its versioned soname, and what became of opening it.
struct SharedLibrary {
    const char* soname;
    const LibraryFunction* functions;
    std::size_t count;
    // Set by LoadSharedLibrary.
    bool tried;
    bool loaded;
    std::string error;
};

// Opens the library and fills every member of its table, the first time it
// is called; later calls give the first one's outcome. False when the
// library cannot be opened or lacks one of the functions: `message` then
// says so, naming the library, the library is closed again and the table
// left empty.
bool LoadSharedLibrary(SharedLibrary& library, std::string& message);
