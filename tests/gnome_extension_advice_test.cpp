// The line the GNOME layer prints when the shell runs but the extension does
// not answer: which UUID it names for which shell, and the next step for
// each thing the shell can say of the extension; and where the command looks
// for the extension's folder.
#include "gnome_extension_advice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The number before the first dot decides. "100.1" would sort below "45" if versions were compared
// as text, and "52.alpha" shows that what follows the dot need not be a number. "-45" and " 45"
// must name nothing, although the usual C number parsers would accept the sign or the space.
TEST(ExtensionUuidFor, TheScriptFormUpTo44AndTheModuleFormFrom45) {
    struct Case {
        const char* version;
        const char* uuid;  // null for none
    };
    const Case cases[] = {
        {"43.9", "quellmar@quellmar.dev"},
        {"44.0", "quellmar@quellmar.dev"},
        {"44", "quellmar@quellmar.dev"},
        {"45.0", "quellmar-45@quellmar.dev"},
        {"48.7", "quellmar-45@quellmar.dev"},
        {"51.0", "quellmar-45@quellmar.dev"},
        {"52.alpha", "quellmar-45@quellmar.dev"},
        {"100.1", "quellmar-45@quellmar.dev"},
        {"42.5", nullptr},
        {"3.38.6", nullptr},
        {"", nullptr},
        {"unknown", nullptr},
        {"-45", nullptr},
        {" 45", nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.version);
        const char* uuid = ExtensionUuidFor(test.version);
        // Null is turned into "(none)" on both sides, because a std::string can't be built from
        // null and the failure message should still be readable.
        EXPECT_EQ(test.uuid == nullptr ? "(none)" : test.uuid,
                  std::string(uuid == nullptr ? "(none)" : uuid));
    }
}

// An answer in which the shell knows the extension. Rows for an extension the shell has never
// heard of pass a default ExtensionInfo instead. An `enabled` of -1 stands for a shell that sends
// no such key, as on 43.
ExtensionInfo Info(int state, int enabled, const std::string& error = "") {
    ExtensionInfo info;
    info.known = true;
    info.state = state;
    info.enabled = enabled;
    info.error = error;
    return info;
}

// Compares the whole line, wording included, for each thing the shell may report. The shared
// beginnings and endings are built up front so that a row shows only what sets it apart.
TEST(DescribeMissingExtension, EachStateOfTheExtensionGetsItsNextStep) {
    const std::string shell48 =
        "GNOME Shell 48.7 shows its windows only to Quellmar's shell extension "
        "quellmar-45@quellmar.dev, which ";
    const std::string shell43 =
        "GNOME Shell 43.9 shows its windows only to Quellmar's shell extension "
        "quellmar@quellmar.dev, which ";
    const std::string enable48 = "`gnome-extensions enable quellmar-45@quellmar.dev`";
    // Used for both a new and an old shell, as this advice names no UUID and does not depend on
    // the version.
    const std::string outOfDate =
        "is out of date for this shell: install a newer Quellmar, or turn the shell's version "
        "check off with `gsettings set org.gnome.shell disable-extension-version-validation "
        "true` and log in again";
    struct Case {
        const char* what;
        const char* version;
        ExtensionInfo info;
        // Tells two cases apart for an extension unknown to the shell: without a folder the advice
        // is to install it, with one it is only to log in again and enable it.
        bool onDisk;
        std::string line;
    };
    // The enabled value matters for some states and not for others. State 2 with 0 or -1 says to
    // enable the extension, but with 1 it says to log in again, since enabling would change
    // nothing. State 4 gives the same advice for 1 and -1. Without a readable version no single
    // UUID can be picked, so the line gives both commands.
    const Case cases[] = {
        {"unknown to the shell, nowhere on disk", "48.7", ExtensionInfo(), false,
         shell48 +
             "is not installed: install it (Quellmar's package does), log in again, then enable "
             "it with " +
             enable48},
        {"unknown to the shell, on disk", "48.7", ExtensionInfo(), true,
         shell48 + "was installed after the shell started: log in again, then enable it with " +
             enable48},
        {"uninstalled while the shell runs", "48.7", Info(99, 1), false,
         shell48 +
             "is not installed: install it (Quellmar's package does), log in again, then enable "
             "it with " +
             enable48},
        {"on 43, unknown, on disk", "43.9", ExtensionInfo(), true,
         shell43 + "was installed after the shell started: log in again, then enable it with "
                   "`gnome-extensions enable quellmar@quellmar.dev`"},
        {"loaded, never enabled", "48.7", Info(6, 0), false,
         shell48 + "is not enabled: enable it with " + enable48},
        {"disabled while the shell runs", "48.7", Info(2, 0), true,
         shell48 + "is not enabled: enable it with " + enable48},
        {"disabled, on 43 (no enabled key)", "43.9", Info(2, -1), true,
         shell43 + "is not enabled: enable it with `gnome-extensions enable "
                   "quellmar@quellmar.dev`"},
        {"enabled but stopped (a locked screen)", "48.7", Info(2, 1), true,
         shell48 + "is enabled but the shell does not run it now: log in again"},
        {"out of date, enabled", "51.0", Info(4, 1), true,
         "GNOME Shell 51.0 shows its windows only to Quellmar's shell extension "
         "quellmar-45@quellmar.dev, which " +
             outOfDate},
        {"out of date, on 43", "43.9", Info(4, -1), true, shell43 + outOfDate},
        {"failed, with the shell's message on two lines", "48.7",
         Info(3, 1, "SyntaxError: bad\nat line 3"), true,
         shell48 + "failed to start: SyntaxError: bad at line 3"},
        {"failed without a message", "48.7", Info(3, 1), true,
         shell48 + "failed to start: no reason given"},
        {"running, interface missing", "48.7", Info(1, 1), true,
         shell48 + "is running but does not answer: log in again"},
        {"starting", "48.7", Info(8, 1), true,
         shell48 + "is running but does not answer: log in again"},
        {"a state of no meaning here", "48.7", Info(5, 0), true,
         shell48 + "is not running: enable it with " + enable48 + " and log in again"},
        {"the version unreadable", "", ExtensionInfo(), false,
         "GNOME Shell shows its windows only to Quellmar's shell extension, which is not "
         "running: enable it with `gnome-extensions enable quellmar@quellmar.dev` on GNOME 43 "
         "and 44, `gnome-extensions enable quellmar-45@quellmar.dev` on GNOME 45 and later, and "
         "log in again"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::string line = DescribeMissingExtension(test.version, test.info, test.onDisk);
        EXPECT_EQ(test.line, line);
        EXPECT_EQ(std::string::npos, line.find('\n'));
    }
}

// A scratch folder in the working directory, for folders of the shell's
// layout; removed with everything in it.
struct ScratchTree {
    // Relative to the working directory, and empty when the folder could not be made. The test
    // checks for that before adding anything, since an empty root would put the paths at the top
    // of the file system.
    std::string root;
    ScratchTree() {
        // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over
        // the X's.
        char pattern[] = "gnome-advice-XXXXXX";
        const char* made = mkdtemp(pattern);
        root = made != nullptr ? made : "";
    }
    // Makes a folder and its parents, one path segment at a time: "files/gnome-shell" first makes
    // root/files, then root/files/gnome-shell.
    void Add(const std::string& path) {
        std::string so_far = root;
        std::size_t start = 0;
        while (start < path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string::npos) {
                end = path.size();
            }
            so_far += "/" + path.substr(start, end - start);
            // The result is not looked at, so a parent that already exists does not get in the
            // way.
            mkdir(so_far.c_str(), 0755);
            // Steps past the slash. After the last segment this lands beyond the end of the path,
            // which ends the loop.
            start = end + 1;
        }
    }
    std::string At(const std::string& path) const { return root + "/" + path; }
    ~ScratchTree() {
        // The command is built in any case but run only when there is a root, as the check below
        // comes first. A failure is added rather than asserted, because GoogleTest's fatal
        // assertions can't be used in a destructor.
        std::string command = "rm -rf '" + root + "'";
        if (!root.empty() && std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "could not remove " << root;
        }
    }
};

// Lays out five small trees, each either holding the extension or falling short in its own way,
// then points the variables at them. The trees stay in place for all rows, so only the variables
// differ between rows.
TEST(ExtensionFolderExists, LooksWhereTheShellLooks) {
    ScratchTree tree;
    ASSERT_FALSE(tree.root.empty());
    const char uuid[] = "quellmar-45@quellmar.dev";
    tree.Add("home/.local/share/gnome-shell/extensions/quellmar-45@quellmar.dev");
    // Holds some other extension, so the layout is right but the UUID is not there.
    tree.Add("data-home/gnome-shell/extensions/other@example.org");
    tree.Add("system/gnome-shell/extensions/quellmar-45@quellmar.dev");
    tree.Add("empty/gnome-shell/extensions");
    // A file of that name is no extension folder.
    tree.Add("files/gnome-shell/extensions");
    std::string file = tree.At("files/gnome-shell/extensions/quellmar-45@quellmar.dev");
    std::FILE* stream = std::fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, stream) << file;
    std::fclose(stream);

    // The rows keep pointers into these strings, so they have to live in named variables that
    // outlast the table.
    std::string home = tree.At("home");
    std::string dataHome = tree.At("data-home");
    std::string system = tree.At("system");
    std::string empty = tree.At("empty");
    std::string files = tree.At("files");
    struct Case {
        const char* what;
        // Null means unset, which is distinct from empty here even though both lead to the folder
        // under HOME.
        const char* dataHome;
        const char* home;
        std::string dataDirs;
        bool found;
    };
    // In the third row HOME does hold the extension, and the answer is still no: once
    // XDG_DATA_HOME is set, HOME is not looked at. The list "::system:" has empty entries at both
    // ends, and the real one between them must still be found.
    const Case cases[] = {
        {"in HOME/.local/share", nullptr, home.c_str(), empty, true},
        {"an empty XDG_DATA_HOME counts as unset", "", home.c_str(), empty, true},
        {"XDG_DATA_HOME replaces HOME/.local/share", dataHome.c_str(), home.c_str(), empty, false},
        {"in one of XDG_DATA_DIRS", nullptr, empty.c_str(), empty + ":" + system, true},
        {"an empty entry of XDG_DATA_DIRS is passed over", nullptr, nullptr, "::" + system + ":",
         true},
        {"in none", dataHome.c_str(), nullptr, empty + ":" + files, false},
        {"no HOME, nothing in XDG_DATA_DIRS", nullptr, nullptr, empty, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.found,
                  ExtensionFolderExists(uuid, test.dataHome, test.home, test.dataDirs.c_str()));
    }
}

}  // namespace
