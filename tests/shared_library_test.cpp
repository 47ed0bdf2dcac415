#include "shared_library.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

// A table of two functions of the C library's maths part, which every
// system has.
struct Libm {
    double (*cos)(double);
    double (*sqrt)(double);
};

TEST(LoadSharedLibrary, FillsTheTableOrSaysWhatIsMissing) {
    struct Case {
        const char* soname;
        const char* second;  // the name looked up for Libm::sqrt
        bool loaded;
        std::string message;
    };
    const Case cases[] = {
        {"libm.so.6", "sqrt", true, ""},
        {"libquellmar-test-absent.so.0", "sqrt", false,
         "cannot load libquellmar-test-absent.so.0: cannot open shared object file: No such file "
         "or directory"},
        {"libm.so.6", "quellmar_test_absent", false,
         "cannot load libm.so.6: it has no quellmar_test_absent"},
    };
    for (const Case& c : cases) {
        Libm libm = {};
        const LibraryFunction functions[] = {{"cos", &libm.cos}, {c.second, &libm.sqrt}};
        SharedLibrary library = {c.soname, functions, std::size(functions), false, false, {}};
        // The second call gives the first one's outcome.
        for (int call = 0; call < 2; ++call) {
            std::string message;
            EXPECT_EQ(LoadSharedLibrary(library, message), c.loaded) << c.soname << " " << c.second;
            EXPECT_EQ(message, c.message) << c.soname << " " << c.second;
        }
        if (c.loaded) {
            ASSERT_NE(libm.cos, nullptr);
            ASSERT_NE(libm.sqrt, nullptr);
            EXPECT_EQ(libm.cos(0.0), 1.0);
            EXPECT_EQ(libm.sqrt(16.0), 4.0);
        } else {
            // A library that lacks a function leaves no half-filled table.
            EXPECT_EQ(libm.cos, nullptr) << c.soname << " " << c.second;
            EXPECT_EQ(libm.sqrt, nullptr) << c.soname << " " << c.second;
        }
    }
}

}  // namespace
