/*
 * Loads small scripts into KWin over D-Bus and learns that they ran from the calls they send back
 * to this connection. LoadClientScript writes a script whose one statement calls an object path
 * ending in the script's name, and TakeStarted answers that call and records the name, with any
 * text sent, in the ScriptingClient. Such calls are dispatched when PumpScriptingClient processes
 * the bus, so a wait on `started` has to pump it. FindScriptLayout must succeed before
 * RunClientScript, because it sets the path prefix that ScriptObjectPath builds on.
 */
#include "kwin_scripting_client.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "await.h"

namespace {

const char kStartedPrefix[] = "/org/quellmar/test/started/";

// The start of the object path of a script, by KWin's generation:
// "/Scripting/Script" on Plasma 6, "/" on KWin 5.
std::string gScriptPathPrefix;

// Returning 0 for other messages lets sd-bus offer them to its remaining handlers; a Started call
// is consumed by replying to it.
int TakeStarted(sd_bus_message* message, void* data, sd_bus_error* /*error*/) {
    auto& client = *static_cast<ScriptingClient*>(data);
    if (sd_bus_message_is_method_call(message, "org.quellmar.test.Client", "Started") <= 0) {
        return 0;
    }
    std::string path = sd_bus_message_get_path(message);
    // sizeof counts the terminating NUL, so one less is the prefix's length: 27 characters are
    // cut, and ".../started/sentinel" gives "sentinel".
    std::string name = path.substr(sizeof kStartedPrefix - 1);
    client.started.push_back(name);
    const char* report = nullptr;
    char type = 0;
    // The argument is optional: a script loaded without a report is entered in `started` but gets
    // no entry in `reports`.
    if (sd_bus_message_peek_type(message, &type, nullptr) > 0 && type == 's' &&
        sd_bus_message_read(message, "s", &report) > 0) {
        client.reports[name] = report;
    }
    return sd_bus_reply_method_return(message, "");
}

// Calls org.kde.kwin.Scripting.METHOD with one or two strings; the reply,
// or nullptr when the call failed.
sd_bus_message* CallScripting(ScriptingClient& client, const char* method, const std::string& first,
                              const std::string& second = "") {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = {};
    // An empty `second` means one argument, so an empty string cannot be sent as the second one.
    int result =
        second.empty()
            ? sd_bus_call_method(client.bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                 method, &error, &reply, "s", first.c_str())
            : sd_bus_call_method(client.bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                 method, &error, &reply, "ss", first.c_str(), second.c_str());
    EXPECT_LE(0, result) << method << " " << first << ": " << (error.message ? error.message : "");
    sd_bus_error_free(&error);
    // The caller owns the reply and must unref it; sd_bus_message_unref accepts nullptr, so
    // callers need no check for that.
    return result >= 0 ? reply : nullptr;
}

// Adds to `paths` the object paths of the children of `parent` in KWin
// whose names match `name`.
void ListChildren(ScriptingClient& client, const std::string& parent, const std::string& name,
                  std::vector<std::string>& paths) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = {};
    const char* xml = nullptr;
    int result =
        sd_bus_call_method(client.bus, "org.kde.KWin", parent.c_str(),
                           "org.freedesktop.DBus.Introspectable", "Introspect", &error, &reply, "");
    EXPECT_LE(0, result) << parent << ": " << (error.message ? error.message : "");
    sd_bus_error_free(&error);
    // `xml` points into the reply's memory, so the reply is released only after the text has been
    // copied and searched.
    if (result >= 0 && sd_bus_message_read(reply, "s", &xml) > 0) {
        std::string text = xml;
        // `name` is a regular expression that must match the whole name between the quotes, and it
        // becomes the capture group read below.
        std::regex node("<node name=\"(" + name + ")\"/>");
        for (std::sregex_iterator match(text.begin(), text.end(), node), end; match != end;
             ++match) {
            // The root already ends in a slash: "/" and "0" give "/0", while "/Scripting" and
            // "Script0" give "/Scripting/Script0".
            paths.push_back((parent == "/" ? "/" : parent + "/") + (*match)[1].str());
        }
    }
    sd_bus_message_unref(reply);
}

}  // namespace

// sd-bus keeps the address of `client` for TakeStarted, so the struct must stay where it is until
// CloseScriptingClient.
bool OpenScriptingClient(ScriptingClient& client) {
    return sd_bus_open_user(&client.bus) >= 0 &&
           sd_bus_add_fallback(client.bus, &client.object, "/org/quellmar/test/started",
                               TakeStarted, &client) >= 0;
}

void CloseScriptingClient(ScriptingClient& client) {
    for (const auto& file : client.files) {
        close(file.second);
    }
    client.files.clear();
    // Both unref calls return nullptr, which resets the fields; `started` and `reports` keep what
    // they hold.
    client.object = sd_bus_slot_unref(client.object);
    client.bus = sd_bus_flush_close_unref(client.bus);
}

void PumpScriptingClient(ScriptingClient& client, int milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int result = sd_bus_process(client.bus, nullptr);
        // sd_bus_process does one step at a time, so the queue is drained before the deadline is
        // looked at. That is why 0 milliseconds still takes everything already there, and why
        // steady traffic can hold the loop past its deadline.
        if (result > 0) {
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (result < 0 || left.count() <= 0) {
            return;
        }
        sd_bus_wait(client.bus, static_cast<std::uint64_t>(left.count()));
    }
}

bool SyncScriptingClient(ScriptingClient& client) {
    // KWin's scripts call from KWin's one connection, as it answers: what
    // they sent before the answer is queued here before it.
    sd_bus_message* reply = CallScripting(client, "isScriptLoaded", "quellmar_test_sync");
    // Only whether an answer came matters, not what it says; the pointer is compared with nullptr
    // after this but never read through.
    sd_bus_message_unref(reply);
    PumpScriptingClient(client, 0);
    return reply != nullptr;
}

int LoadClientScript(ScriptingClient& client, const std::string& name, const std::string& report) {
    const char* uniqueName = "";
    sd_bus_get_unique_name(client.bus, &uniqueName);
    // For name "a" and report "1 + 1" the text ends in "/org/quellmar/test/started/a",
    // "org.quellmar.test.Client", "Started", String(1 + 1)). Addressing the connection's unique
    // name brings the call to this client, even beside another one in the same process.
    std::string text = std::string("callDBus(\"") + uniqueName + "\", \"" + kStartedPrefix + name +
                       "\", \"org.quellmar.test.Client\", \"Started\"" +
                       (report.empty() ? std::string() : ", String(" + report + ")") + ");\n";
    int file = memfd_create(name.c_str(), MFD_CLOEXEC);
    EXPECT_LE(0, file);
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(file, text.data(), text.size()));
    // The descriptor stays open because the /proc path given to KWin leads to the script only
    // while this process holds it.
    client.files[name] = file;
    std::string path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(file);
    sd_bus_message* reply = CallScripting(client, "loadScript", path, name);
    // Stays -1 when the call failed or its reply holds no integer.
    std::int32_t id = -1;
    if (reply != nullptr) {
        sd_bus_message_read(reply, "i", &id);
    }
    sd_bus_message_unref(reply);
    return id;
}

// Leaves `started` and `reports` alone, so a name used again still counts as started from its
// earlier run.
void UnloadClientScript(ScriptingClient& client, const std::string& name) {
    sd_bus_message_unref(CallScripting(client, "unloadScript", name));
    auto file = client.files.find(name);
    if (file != client.files.end()) {
        close(file->second);
        client.files.erase(file);
    }
}

bool IsClientScriptLoaded(ScriptingClient& client, const std::string& name) {
    sd_bus_message* reply = CallScripting(client, "isScriptLoaded", name);
    // sd-bus writes a D-Bus boolean into an int; a bool here would be overrun.
    int loaded = 0;
    if (reply != nullptr) {
        sd_bus_message_read(reply, "b", &loaded);
    }
    sd_bus_message_unref(reply);
    return loaded != 0;
}

std::vector<std::string> LoadedScripts(ScriptingClient& client) {
    std::vector<std::string> scripts;
    // Both layouts are asked for, so this works before FindScriptLayout has run, which itself
    // relies on it.
    ListChildren(client, "/", "[0-9]+", scripts);
    ListChildren(client, "/Scripting", "Script[0-9]+", scripts);
    return scripts;
}

::testing::AssertionResult FindScriptLayout(ScriptingClient& client) {
    if (!gScriptPathPrefix.empty()) {
        return ::testing::AssertionSuccess();
    }
    // With nothing else loaded, the one path listed after the probe's load must be the probe's.
    std::vector<std::string> before = LoadedScripts(client);
    if (!before.empty()) {
        return ::testing::AssertionFailure()
               << "scripts are loaded already: " << ::testing::PrintToString(before);
    }
    int id = LoadClientScript(client, "layout_probe");
    std::vector<std::string> loaded = LoadedScripts(client);
    UnloadClientScript(client, "layout_probe");
    // Id 0 is required because exactly one character is cut off below: "/Scripting/Script0" leaves
    // "/Scripting/Script", and "/0" leaves "/".
    if (id != 0 || loaded.size() != 1) {
        return ::testing::AssertionFailure() << "the probe script got id " << id << " and "
                                             << ::testing::PrintToString(loaded) << " were loaded";
    }
    gScriptPathPrefix = loaded[0].substr(0, loaded[0].size() - 1);
    return ::testing::AssertionSuccess();
}

std::string ScriptObjectPath(int id) {
    return gScriptPathPrefix + std::to_string(id);
}

::testing::AssertionResult RunClientScript(ScriptingClient& client, const std::string& name,
                                           int id) {
    std::string path = ScriptObjectPath(id);
    sd_bus_error error = {};
    int result = sd_bus_call_method(client.bus, "org.kde.KWin", path.c_str(), "org.kde.kwin.Script",
                                    "run", &error, nullptr, "");
    // Copied first, since freeing the error releases its text.
    std::string message = error.message ? error.message : "";
    sd_bus_error_free(&error);
    if (result < 0) {
        return ::testing::AssertionFailure() << "run " << path << ": " << message;
    }
    // A successful reply to "run" is not taken as proof of a start; the script's own call is. The
    // search covers all of `started`, so a name already there ends the wait at once.
    return Await(
        "script " + name + " started",
        [&client, &name] {
            PumpScriptingClient(client, 0);
            return std::find(client.started.begin(), client.started.end(), name) !=
                   client.started.end();
        },
        [&client] { return "started: " + ::testing::PrintToString(client.started); });
}

::testing::AssertionResult AwaitKWinReconfigured(ScriptingClient& client) {
    const std::string sentinel = "reconfigure_sentinel";
    // Loaded before the request and never run by this client, so its start can only come from KWin
    // running the loaded scripts itself.
    int id = LoadClientScript(client, sentinel);
    if (id < 0) {
        return ::testing::AssertionFailure() << "KWin did not load " << sentinel;
    }
    sd_bus_error error = {};
    int result = sd_bus_call_method(client.bus, "org.kde.KWin", "/KWin", "org.kde.KWin",
                                    "reconfigure", &error, nullptr, "");
    std::string message = error.message ? error.message : "";
    sd_bus_error_free(&error);
    ::testing::AssertionResult reconfigured =
        result < 0 ? ::testing::AssertionFailure() << "reconfigure: " << message
                   : Await(
                         "KWin's reconfigure, which runs " + sentinel,
                         [&client, &sentinel] {
                             PumpScriptingClient(client, 0);
                             return std::find(client.started.begin(), client.started.end(),
                                              sentinel) != client.started.end();
                         },
                         nullptr, kStartBound);
    // Done after a failure too, so the sentinel does not stay loaded.
    UnloadClientScript(client, sentinel);
    // Drops every start recorded so far, the sentinel's and those of other scripts, so later
    // checks of `started` begin from an empty list.
    client.started.clear();
    return reconfigured;
}
