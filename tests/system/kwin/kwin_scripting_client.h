// A scripting client of KWin for the tests, beside the command's own: on a
// bus connection of its own it loads, runs and unloads scripts of its own,
// and each of its scripts, once run, says so by calling the client's object
// /org/quellmar/test/started/<script name>, with the text of an expression
// the test gave it, if any. The KWin tests use it as another client of
// KWin's scripting, and the conformance driver to see and arrange KWin's
// windows as KWin itself has them.
#pragma once

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <map>
#include <string>
#include <vector>

struct ScriptingClient {
    sd_bus* bus = nullptr;
    sd_bus_slot* object = nullptr;
    // Each script's text, in a memfd of this process, by script name.
    std::map<std::string, int> files;
    // The scripts that said they were started, in that order.
    std::vector<std::string> started;
    // The text each script that reported something sent, by script name.
    std::map<std::string, std::string> reports;
};

// Connects to the session bus. False when it cannot.
bool OpenScriptingClient(ScriptingClient& client);

// Closes the connection and the scripts' files; the scripts stay loaded.
void CloseScriptingClient(ScriptingClient& client);

// Takes the calls of the client's scripts that came in for `milliseconds`
// (0: those that are there).
void PumpScriptingClient(ScriptingClient& client, int milliseconds);

// Takes every call that KWin's scripts made before now: KWin answers a call
// of this client only after it sent what it did before, in order. False
// when KWin did not answer.
bool SyncScriptingClient(ScriptingClient& client);

// Loads the client's script `name` (letters, digits and _) and returns the
// id KWin gave it, -1 on failure (a failure of the test too). With
// `report`, a JavaScript expression, the script evaluates it when run and
// sends its value as text with its call.
int LoadClientScript(ScriptingClient& client, const std::string& name,
                     const std::string& report = "");

// Unloads the client's script `name` and forgets its file.
void UnloadClientScript(ScriptingClient& client, const std::string& name);

// Whether KWin says a script named `name` is loaded.
bool IsClientScriptLoaded(ScriptingClient& client, const std::string& name);

// The scripts KWin holds loaded, anyone's, by object path: /<id> on KWin
// 5.27, /Scripting/Script<id> on Plasma 6.
std::vector<std::string> LoadedScripts(ScriptingClient& client);

// Finds where this KWin serves its scripts' objects, by loading a probe
// script while no other script is loaded; once per process.
::testing::AssertionResult FindScriptLayout(ScriptingClient& client);

// The object path of script `id`, once the layout is known.
std::string ScriptObjectPath(int id);

// Runs the client's script `name` of id `id` and waits, within
// kDesktopAnswerBound, for its call.
::testing::AssertionResult RunClientScript(ScriptingClient& client, const std::string& name,
                                           int id);

// Has KWin reconfigure itself, and waits, within kStartBound, until it has:
// KWin then runs every loaded script that is not running, anyone's, as it
// does by itself a moment after its start, when the settings it wrote at
// its start come back to it (Plasma 6). Two such requests in one moment
// make one reconfigure, so after this KWin runs no script by itself until
// its settings change again.
::testing::AssertionResult AwaitKWinReconfigured(ScriptingClient& client);
