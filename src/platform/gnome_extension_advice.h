// What the GNOME layer tells the user when GNOME Shell runs but Quellmar's
// extension does not answer: the next step for the running shell, from its
// version and from what the shell says of the extension, apart from the bus.
//
// The extension comes in two forms under two UUIDs: the script of GNOME 43
// and 44, and the ES module of GNOME 45 and later. A shell loads only the
// form whose metadata names its version, so the line names the UUID of that
// form.
#pragma once

#include <string>

// The UUID of the form that GNOME Shell `shellVersion` (its ShellVersion,
// such as "43.9", "48.7" or "51.alpha") loads; null when the version does
// not start with a major number, or names a shell older than 43.
const char* ExtensionUuidFor(const std::string& shellVersion);

// What the shell's GetExtensionInfo (org.gnome.Shell.Extensions) said of
// one extension.
struct ExtensionInfo {
    // Whether the shell knows the extension: it found its folder when it
    // started. The other fields mean something only then.
    bool known = false;
    // Its state, numbered as the shell does: 1 running, 2 stopped, 3 error,
    // 4 out of date, 6 loaded but never enabled, 7 stopping, 8 starting,
    // 99 uninstalled.
    int state = 0;
    // Whether it is in the shell's list of enabled extensions: 1 or 0, or -1
    // where the shell does not say (GNOME 43 and 44).
    int enabled = -1;
    // The shell's error message, for state 3.
    std::string error;
};

// The line, without "Quellmar: ", for a shell of `shellVersion` (empty when
// it could not be read) whose windows the extension does not list. `info`
// is what the shell said of the UUID that ExtensionUuidFor names, and
// `onDisk` whether a folder of that UUID lies where the shell looks for
// extensions. Each case says the next step: install, enable, update, or log
// in again.
std::string DescribeMissingExtension(const std::string& shellVersion, const ExtensionInfo& info,
                                     bool onDisk);

// Whether a folder named `uuid` lies in gnome-shell/extensions under one of
// the folders where GNOME Shell looks for extensions: the user's data folder
// (`dataHome`, else `home`/.local/share) and each of `dataDirs` (a list
// separated by colons, else /usr/local/share and /usr/share). Each argument
// is the value of its variable (XDG_DATA_HOME, HOME, XDG_DATA_DIRS), null
// when unset.
bool ExtensionFolderExists(const char* uuid, const char* dataHome, const char* home,
                           const char* dataDirs);
