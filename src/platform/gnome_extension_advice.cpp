/*
 * Turns a shell version, the shell's report on an extension and a folder check into one line of
 * advice. DescribeMissingExtension first has ExtensionUuidFor pick the UUID by major version, then
 * chooses the wording from the report, looking at the folder flag only when the shell does not
 * know the extension or calls it uninstalled. ExtensionFolderExists can supply that flag by
 * testing the user's data folder before the system ones. Nothing is kept between calls.
 */
#include "gnome_extension_advice.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

// ExtensionUuidFor returns pointers to these two arrays, which last as long as the program, so a
// caller never frees them.
const char kScriptFormUuid[] = QUELLMAR_GNOME_UUID_43;
const char kModuleFormUuid[] = QUELLMAR_GNOME_UUID_45;

// The first shell that loads extensions as ES modules, and the first that
// loads the script form.
constexpr long kFirstModuleShell = 45;
constexpr long kFirstScriptShell = 43;

// The shell's states of an extension.
enum ShellExtensionState {
    kStateRunning = 1,
    kStateStopped = 2,
    kStateError = 3,
    kStateOutOfDate = 4,
    kStateLoaded = 6,
    kStateStopping = 7,
    kStateStarting = 8,
    kStateUninstalled = 99,
};

// A variable's value, or null when it is unset or empty, as the XDG base
// directories have it.
const char* SetOrNull(const char* value) {
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// stat follows symbolic links, so a link to a folder counts; a path that cannot be examined counts
// as no folder.
bool IsFolder(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The shell's error message on one line, as the line is one.
std::string OneLine(std::string text) {
    if (text.empty()) {
        return "no reason given";
    }
    // Bytes are replaced one for one, so "a\r\nb" becomes "a", two spaces and "b".
    for (char& byte : text) {
        if (byte == '\n' || byte == '\r') {
            byte = ' ';
        }
    }
    return text;
}

std::string EnableCommand(const char* uuid) {
    return std::string("`gnome-extensions enable ") + uuid + "`";
}

}  // namespace

const char* ExtensionUuidFor(const std::string& shellVersion) {
    // strtol would skip leading blanks and take a sign, so the first character must already be a
    // digit.
    if (shellVersion.empty() || shellVersion[0] < '0' || shellVersion[0] > '9') {
        return nullptr;
    }
    // Parsing stops at the first non-digit: "43.9" gives 43 and "51.alpha" gives 51.
    long major = std::strtol(shellVersion.c_str(), nullptr, 10);
    if (major < kFirstScriptShell) {
        return nullptr;
    }
    return major < kFirstModuleShell ? kScriptFormUuid : kModuleFormUuid;
}

std::string DescribeMissingExtension(const std::string& shellVersion, const ExtensionInfo& info,
                                     bool onDisk) {
    const char* uuid = ExtensionUuidFor(shellVersion);
    // With no UUID to go by, neither `info` nor `onDisk` is used, and the line offers the commands
    // for both forms.
    if (uuid == nullptr) {
        return "GNOME Shell shows its windows only to Quellmar's shell extension, which is not "
               "running: enable it with " +
               EnableCommand(kScriptFormUuid) + " on GNOME 43 and 44, " +
               EnableCommand(kModuleFormUuid) + " on GNOME 45 and later, and log in again";
    }
    std::string line = "GNOME Shell " + shellVersion +
                       " shows its windows only to Quellmar's shell extension " + uuid + ", which ";
    if (!info.known || info.state == kStateUninstalled) {
        // The shell finds extensions only as it starts, and enables only
        // those it found: enabling comes after the login.
        if (onDisk) {
            return line +
                   "was installed after the shell started: log in again, then enable it "
                   "with " +
                   EnableCommand(uuid);
        }
        return line +
               "is not installed: install it (Quellmar's package does), log in again, then "
               "enable it with " +
               EnableCommand(uuid);
    }
    switch (info.state) {
    case kStateOutOfDate:
        return line +
               "is out of date for this shell: install a newer Quellmar, or turn the shell's "
               "version check off with `gsettings set org.gnome.shell "
               "disable-extension-version-validation true` and log in again";
    case kStateError:
        return line + "failed to start: " + OneLine(info.error);
    case kStateRunning:
    case kStateStarting:
        return line + "is running but does not answer: log in again";
    case kStateStopped:
    case kStateLoaded:
    case kStateStopping:
        // An `enabled` of -1, where the shell does not say, takes the same path as 0 and gets the
        // enable command.
        if (info.enabled == 1) {
            return line + "is enabled but the shell does not run it now: log in again";
        }
        // Enabled while the shell runs, a loaded extension starts at once.
        return line + "is not enabled: enable it with " + EnableCommand(uuid);
    // Takes any number without a case above, including 0, the default of ExtensionInfo;
    // kStateUninstalled has already returned.
    default:
        return line + "is not running: enable it with " + EnableCommand(uuid) + " and log in again";
    }
}

bool ExtensionFolderExists(const char* uuid, const char* dataHome, const char* home,
                           const char* dataDirs) {
    const std::string tail = std::string("/gnome-shell/extensions/") + uuid;
    dataHome = SetOrNull(dataHome);
    home = SetOrNull(home);
    // A set `dataHome` replaces the one under `home`: when its folder is missing, `home` is not
    // tried.
    if (dataHome != nullptr) {
        if (IsFolder(dataHome + tail)) {
            return true;
        }
    } else if (home != nullptr && IsFolder(std::string(home) + "/.local/share" + tail)) {
        return true;
    }
    std::string dirs = SetOrNull(dataDirs) != nullptr ? dataDirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // For "/a:/b" (size 5) the entries span 0 to 2 and 3 to 5; `start` then becomes 6 and the loop
    // ends.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        // An empty entry, as in "/a::/b", is skipped, since `tail` alone would name a path from
        // the root.
        if (end > start && IsFolder(dirs.substr(start, end - start) + tail)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}
