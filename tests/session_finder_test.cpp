#include "session_finder.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// A uid that owns nothing on a test machine, for what another user owns.
constexpr uid_t kStranger = 54321;

// A staged machine in a temporary directory: proc/, run/user/, x11/ and a
// home, with sockets that listen until the tree goes.
struct StagedTree {
    std::string root;
    uid_t uid = getuid();
    std::vector<int> listeners;

    StagedTree() {
        const char* temporary = std::getenv("TMPDIR");
        root = std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
               "/qsf-XXXXXX";
        if (mkdtemp(&root[0]) == nullptr) {
            root.clear();
            return;
        }
        for (const char* directory : {"/proc", "/run", "/run/user", "/x11", "/home"}) {
            mkdir((root + directory).c_str(), 0755);
        }
    }
    ~StagedTree() {
        for (int listener : listeners) {
            close(listener);
        }
        if (!root.empty()) {
            std::system(("rm -rf '" + root + "'").c_str());
        }
    }
    std::string Runtime() const { return root + "/run/user/" + std::to_string(uid); }
    // The user's runtime directory, as a login makes it.
    void MakeRuntime(mode_t mode = 0700) {
        mkdir(Runtime().c_str(), mode);
        chmod(Runtime().c_str(), mode);
    }
    // A Unix socket at `path`, listening, or, with `listening` false, one
    // left behind by a program that ended.
    bool Bind(const std::string& path, bool listening = true) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            return false;
        }
        path.copy(address.sun_path, path.size());
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 ||
            bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 8) != 0) {
            return false;
        }
        if (listening) {
            listeners.push_back(listener);
        } else {
            close(listener);
        }
        return true;
    }
    void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Process `pid` of the staged /proc, with `variables` as its environment.
    void AddProcess(int pid, const std::vector<std::string>& variables) {
        std::string directory = root + "/proc/" + std::to_string(pid);
        mkdir(directory.c_str(), 0555);
        std::string block;
        for (const std::string& variable : variables) {
            block += variable + '\0';
        }
        Write(directory + "/environ", block);
        Write(directory + "/comm", "client\n");
    }
    SessionPlaces Places() const {
        SessionPlaces places = {};
        places.proc = root + "/proc";
        places.runtimeBase = root + "/run/user";
        places.x11Sockets = root + "/x11";
        places.uid = uid;
        places.userName = "tester";
        places.home = root + "/home";
        return places;
    }
};

bool CanChown() {
    return geteuid() == 0;
}

std::map<std::string, std::string> VariablesOf(const SessionSearch& search) {
    std::map<std::string, std::string> variables;
    for (const auto& [name, value] : ListSessionVariables(search)) {
        variables[name] = value;
    }
    return variables;
}

// One staged tree and what the search must make of it. In `expected`,
// RUNTIME stands for the runtime directory and ROOT for the tree.
struct TreeCase {
    const char* name;
    std::function<void(StagedTree&)> stage;
    SessionOutcome outcome;
    std::map<std::string, std::string> expected;
    // Texts the line printed must hold, each ended by a '|' but the last.
    const char* line;
    bool needsChown;
};

std::string Expand(std::string text, const StagedTree& tree) {
    for (const auto& [word, value] :
         {std::pair<std::string, std::string>{"RUNTIME", tree.Runtime()}, {"ROOT", tree.root}}) {
        for (std::size_t at = text.find(word); at != std::string::npos;
             at = text.find(word, at + value.size())) {
            text.replace(at, word.size(), value);
        }
    }
    return text;
}

TEST(SessionFinder, ChecksWhatItFindsBeforeUsingIt) {
    const TreeCase cases[] = {
        {"nothing there",
         [](StagedTree&) {},
         kNoSession,
         {},
         "neither WAYLAND_DISPLAY nor DISPLAY is set, and no desktop session of tester was found",
         false},
        {"a Wayland socket in the runtime directory",
         [](StagedTree& tree) {
             tree.MakeRuntime();
             tree.Bind(tree.Runtime() + "/wayland-1");
         },
         kOneSession,
         {{"XDG_RUNTIME_DIR", "RUNTIME"}, {"WAYLAND_DISPLAY", "wayland-1"}},
         nullptr,
         false},
        {"sway's socket and the bus beside it",
         [](StagedTree& tree) {
             tree.MakeRuntime();
             tree.Bind(tree.Runtime() + "/wayland-1");
             tree.Bind(tree.Runtime() + "/sway-ipc.0.77.sock");
             tree.Bind(tree.Runtime() + "/bus");
         },
         kOneSession,
         {{"XDG_RUNTIME_DIR", "RUNTIME"},
          {"WAYLAND_DISPLAY", "wayland-1"},
          {"SWAYSOCK", "RUNTIME/sway-ipc.0.77.sock"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=RUNTIME/bus"}},
         nullptr,
         false},
        {"a Hyprland instance",
         [](StagedTree& tree) {
             tree.MakeRuntime();
             tree.Bind(tree.Runtime() + "/wayland-1");
             mkdir((tree.Runtime() + "/hypr").c_str(), 0755);
             mkdir((tree.Runtime() + "/hypr/abc_123").c_str(), 0755);
             tree.Bind(tree.Runtime() + "/hypr/abc_123/.socket.sock");
         },
         kOneSession,
         {{"XDG_RUNTIME_DIR", "RUNTIME"},
          {"WAYLAND_DISPLAY", "wayland-1"},
          {"HYPRLAND_INSTANCE_SIGNATURE", "abc_123"}},
         nullptr,
         false},
        {"a socket left by a compositor that ended",
         [](StagedTree& tree) {
             tree.MakeRuntime();
             tree.Bind(tree.Runtime() + "/wayland-0", false);
         },
         kNoSession,
         {},
         "no desktop session of tester was found",
         false},
        {"a runtime directory others may enter",
         [](StagedTree& tree) {
             tree.MakeRuntime(0755);
             tree.Bind(tree.Runtime() + "/wayland-1");
         },
         kNoSession,
         {},
         "RUNTIME (not of mode 0700)",
         false},
        {"a runtime directory that is a symbolic link",
         [](StagedTree& tree) {
             mkdir((tree.root + "/elsewhere").c_str(), 0700);
             tree.Bind(tree.root + "/elsewhere/wayland-1");
             symlink((tree.root + "/elsewhere").c_str(), tree.Runtime().c_str());
         },
         kNoSession,
         {},
         "RUNTIME (a symbolic link)",
         false},
        {"a Wayland socket that is a symbolic link",
         [](StagedTree& tree) {
             tree.MakeRuntime();
             mkdir((tree.root + "/elsewhere").c_str(), 0700);
             tree.Bind(tree.root + "/elsewhere/wayland-1");
             symlink((tree.root + "/elsewhere/wayland-1").c_str(),
                     (tree.Runtime() + "/wayland-1").c_str());
         },
         kNoSession,
         {},
         "RUNTIME/wayland-1 (a symbolic link)",
         false},
        {"a file where a Wayland socket would be",
         [](StagedTree& tree) {
             tree.MakeRuntime();
             tree.Write(tree.Runtime() + "/wayland-0", "");
         },
         kNoSession,
         {},
         "RUNTIME/wayland-0 (not a socket)",
         false},
        {"a runtime directory of another user",
         [](StagedTree& tree) {
             tree.MakeRuntime();
             tree.Bind(tree.Runtime() + "/wayland-1");
             chown(tree.Runtime().c_str(), kStranger, kStranger);
         },
         kNoSession,
         {},
         "RUNTIME (owned by uid 54321)",
         true},
        {"a Wayland socket and a bus of another user",
         [](StagedTree& tree) {
             tree.MakeRuntime();
             tree.Bind(tree.Runtime() + "/wayland-1");
             tree.Bind(tree.Runtime() + "/bus");
             chown((tree.Runtime() + "/wayland-1").c_str(), kStranger, kStranger);
             chown((tree.Runtime() + "/bus").c_str(), kStranger, kStranger);
         },
         kNoSession,
         {},
         "RUNTIME/bus (owned by uid 54321), RUNTIME/wayland-1 (owned by uid 54321)",
         true},
        {"an X client of the user, with its cookie file",
         [](StagedTree& tree) {
             tree.Bind(tree.root + "/x11/X5");
             tree.Write(tree.root + "/cookie", "key");
             tree.AddProcess(100,
                             {"PATH=/bin", "DISPLAY=:5", "XAUTHORITY=" + tree.root + "/cookie"});
         },
         kOneSession,
         {{"DISPLAY", ":5"}, {"XAUTHORITY", "ROOT/cookie"}},
         nullptr,
         false},
        {"an X client whose cookie file is a symbolic link: the home's is offered",
         [](StagedTree& tree) {
             tree.Bind(tree.root + "/x11/X5");
             tree.Write(tree.root + "/home/.Xauthority", "key");
             symlink((tree.root + "/home/.Xauthority").c_str(), (tree.root + "/cookie").c_str());
             tree.AddProcess(100, {"DISPLAY=:5.0", "XAUTHORITY=" + tree.root + "/cookie"});
         },
         kOneSession,
         {{"DISPLAY", ":5.0"}, {"XAUTHORITY", "ROOT/home/.Xauthority"}},
         nullptr,
         false},
        {"an X display whose server ended",
         [](StagedTree& tree) {
             tree.Bind(tree.root + "/x11/X5", false);
             tree.AddProcess(100, {"DISPLAY=:5"});
         },
         kNoSession,
         {},
         "no desktop session of tester was found",
         false},
        {"a Wayland client of the user, naming its socket by path",
         [](StagedTree& tree) {
             tree.MakeRuntime();
             tree.Bind(tree.Runtime() + "/wayland-3");
             tree.AddProcess(100, {"WAYLAND_DISPLAY=" + tree.Runtime() + "/wayland-3"});
         },
         kOneSession,
         {{"XDG_RUNTIME_DIR", "RUNTIME"}, {"WAYLAND_DISPLAY", "wayland-3"}},
         nullptr,
         false},
        {"hostile values in a process's environment",
         [](StagedTree& tree) {
             tree.MakeRuntime();
             mkdir((tree.root + "/elsewhere").c_str(), 0700);
             tree.Bind(tree.root + "/elsewhere/wayland-1");
             tree.Bind(tree.root + "/x11/X5");
             tree.AddProcess(
                 100, {"DISPLAY=:5; touch /tmp/owned", "WAYLAND_DISPLAY=../elsewhere/wayland-1"});
             tree.AddProcess(101, {"DISPLAY=localhost:10.0",
                                   "WAYLAND_DISPLAY=" + tree.root + "/elsewhere/wayland-1"});
         },
         kNoSession,
         {},
         "DISPLAY of process 100, client (not a local display)|WAYLAND_DISPLAY of process 100, "
         "client (not a name in the runtime directory)|DISPLAY of process 101, client (not a "
         "local display)|WAYLAND_DISPLAY of process 101, client (not a name in the runtime "
         "directory)",
         false},
        {"a sway socket outside the runtime directory is left out",
         [](StagedTree& tree) {
             tree.MakeRuntime();
             tree.Bind(tree.Runtime() + "/wayland-1");
             tree.Bind(tree.root + "/sway-ipc.0.9.sock");
             tree.AddProcess(100, {"WAYLAND_DISPLAY=wayland-1",
                                   "SWAYSOCK=" + tree.root + "/sway-ipc.0.9.sock"});
         },
         kOneSession,
         {{"XDG_RUNTIME_DIR", "RUNTIME"}, {"WAYLAND_DISPLAY", "wayland-1"}},
         nullptr,
         false},
        {"Xwayland's clients and the compositor's are one session",
         [](StagedTree& tree) {
             tree.MakeRuntime();
             tree.Bind(tree.Runtime() + "/wayland-1");
             tree.Bind(tree.root + "/x11/X7");
             tree.AddProcess(100, {"DISPLAY=:7"});
             tree.AddProcess(101, {"WAYLAND_DISPLAY=wayland-1", "DISPLAY=:7"});
         },
         kOneSession,
         {{"XDG_RUNTIME_DIR", "RUNTIME"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":7"}},
         nullptr,
         false},
        {"a process of another user is not read for the user's session",
         [](StagedTree& tree) {
             tree.Bind(tree.root + "/x11/X5");
             tree.AddProcess(100, {"DISPLAY=:5"});
             chown((tree.root + "/proc/100").c_str(), kStranger, kStranger);
         },
         kNoSession,
         {},
         nullptr,
         true},
    };
    for (const TreeCase& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.needsChown && !CanChown()) {
            std::printf("skipped \"%s\": giving a file to another user needs root\n", test.name);
            continue;
        }
        StagedTree tree;
        ASSERT_FALSE(tree.root.empty());
        test.stage(tree);
        SessionPlaces places = tree.Places();
        SessionSearch search = FindDesktopSessions(places);
        EXPECT_EQ(test.outcome, search.outcome);
        std::map<std::string, std::string> expected;
        for (const auto& [name, value] : test.expected) {
            expected[name] = Expand(value, tree);
        }
        EXPECT_EQ(expected, VariablesOf(search));
        if (test.line != nullptr) {
            std::string line = DescribeSessionSearch(search, places);
            std::string parts = Expand(test.line, tree);
            for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
                end = parts.find('|', start);
                EXPECT_NE(std::string::npos, line.find(parts.substr(start, end - start))) << line;
            }
            EXPECT_EQ(std::string::npos, line.find('\n'));
        }
    }
}

// What the fake service manager answers, and whether it was asked.
std::vector<std::string> gManagerEnvironment;
bool gManagerAsked = false;

bool ReadStagedManager(const std::string& /*busPath*/, std::vector<std::string>& environment) {
    gManagerAsked = true;
    environment = gManagerEnvironment;
    return true;
}

TEST(SessionFinder, TakesTheServiceManagersEnvironmentOnlyOverTheUsersOwnBus) {
    struct ManagerCase {
        const char* name;
        bool bus;
        std::vector<std::string> environment;
        bool asked;
        std::map<std::string, std::string> expected;
    };
    const ManagerCase cases[] = {
        {"the variables a desktop imports",
         true,
         {"PATH=/bin", "WAYLAND_DISPLAY=wayland-1", "SWAYSOCK=RUNTIME/sway-ipc.0.5.sock",
          "XAUTHORITY=ROOT/cookie", "DISPLAY=:5"},
         true,
         {{"XDG_RUNTIME_DIR", "RUNTIME"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=RUNTIME/bus"},
          {"WAYLAND_DISPLAY", "wayland-1"},
          {"SWAYSOCK", "RUNTIME/sway-ipc.0.5.sock"},
          {"DISPLAY", ":5"},
          {"XAUTHORITY", "ROOT/cookie"}}},
        {"no bus: not asked", false, {"DISPLAY=:5"}, false, {}},
        {"a manager without a desktop: the runtime directory still answers",
         true,
         {"PATH=/bin", "LANG=C"},
         true,
         {{"XDG_RUNTIME_DIR", "RUNTIME"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=RUNTIME/bus"},
          {"WAYLAND_DISPLAY", "wayland-1"},
          {"SWAYSOCK", "RUNTIME/sway-ipc.0.5.sock"}}},
    };
    for (const ManagerCase& test : cases) {
        SCOPED_TRACE(test.name);
        StagedTree tree;
        ASSERT_FALSE(tree.root.empty());
        tree.MakeRuntime();
        tree.Bind(tree.Runtime() + "/wayland-1");
        tree.Bind(tree.Runtime() + "/sway-ipc.0.5.sock");
        tree.Bind(tree.root + "/x11/X5");
        tree.Write(tree.root + "/cookie", "key");
        if (test.bus) {
            tree.Bind(tree.Runtime() + "/bus");
        }
        gManagerEnvironment.clear();
        for (const std::string& entry : test.environment) {
            gManagerEnvironment.push_back(Expand(entry, tree));
        }
        gManagerAsked = false;
        SessionPlaces places = tree.Places();
        places.ReadManagerEnvironment = ReadStagedManager;
        SessionSearch search = FindDesktopSessions(places);
        EXPECT_EQ(test.asked, gManagerAsked);
        std::map<std::string, std::string> expected;
        for (const auto& [name, value] : test.expected) {
            expected[name] = Expand(value, tree);
        }
        if (test.bus) {
            EXPECT_EQ(expected, VariablesOf(search));
        } else {
            EXPECT_EQ(std::string(), VariablesOf(search)["DISPLAY"]);
        }
    }
}

// Which process logind counts active on a seat (0: none; -1: no answer).
int gActiveProcess = 0;

int AnswerStagedLogind(pid_t pid) {
    return gActiveProcess < 0 ? -1 : pid == gActiveProcess ? 1 : 0;
}

TEST(SessionFinder, ChoosesAmongSeveralSessionsOnlyByLogindsWord) {
    struct SeveralCase {
        const char* name;
        bool logind;
        int active;
        SessionOutcome outcome;
        const char* display;
    };
    const SeveralCase cases[] = {
        {"no logind", false, 0, kSeveralSessions, ""},
        {"logind does not answer", true, -1, kSeveralSessions, ""},
        {"logind names neither active", true, 0, kSeveralSessions, ""},
        {"logind counts the X login active", true, 101, kOneSession, ":5"},
        {"logind counts the Wayland login active", true, 100, kOneSession, ""},
    };
    for (const SeveralCase& test : cases) {
        SCOPED_TRACE(test.name);
        StagedTree tree;
        ASSERT_FALSE(tree.root.empty());
        tree.MakeRuntime();
        tree.Bind(tree.Runtime() + "/wayland-1");
        tree.Bind(tree.root + "/x11/X5");
        tree.AddProcess(100, {"WAYLAND_DISPLAY=wayland-1"});
        tree.AddProcess(101, {"DISPLAY=:5"});
        SessionPlaces places = tree.Places();
        gActiveProcess = test.active;
        places.IsActiveOnSeat = test.logind ? AnswerStagedLogind : nullptr;
        SessionSearch search = FindDesktopSessions(places);
        EXPECT_EQ(test.outcome, search.outcome);
        if (test.outcome == kOneSession) {
            EXPECT_EQ(test.display, VariablesOf(search)["DISPLAY"]);
            EXPECT_EQ(test.active == 100 ? "wayland-1" : "",
                      VariablesOf(search)["WAYLAND_DISPLAY"]);
        } else {
            EXPECT_TRUE(ListSessionVariables(search).empty());
            EXPECT_EQ(
                "no desktop variable is set, and 2 desktop sessions of tester were found: "
                "WAYLAND_DISPLAY=wayland-1 (process 100, client); DISPLAY=:5 (process 101, "
                "client); set WAYLAND_DISPLAY or DISPLAY to choose one",
                DescribeSessionSearch(search, places));
        }
    }
}

TEST(SessionFinder, RootNamesTheUserWhoseSessionItSawAndTakesNone) {
    if (getuid() != 0) {
        std::printf("skipped: only root reads the environments of other users' processes\n");
        return;
    }
    const std::pair<const char*, std::function<void(StagedTree&)>> cases[] = {
        {"an X client of the user",
         [](StagedTree& tree) {
             tree.Bind(tree.root + "/x11/X5");
             tree.AddProcess(100, {"DISPLAY=:5"});
             chown((tree.root + "/proc/100").c_str(), kStranger, kStranger);
         }},
        {"the user's compositor, whose own environment names no display",
         [](StagedTree& tree) {
             std::string runtime = tree.root + "/run/user/" + std::to_string(kStranger);
             mkdir(runtime.c_str(), 0700);
             tree.Bind(runtime + "/wayland-1");
             chown((runtime + "/wayland-1").c_str(), kStranger, kStranger);
             chown(runtime.c_str(), kStranger, kStranger);
         }},
    };
    for (const auto& [name, stage] : cases) {
        SCOPED_TRACE(name);
        StagedTree tree;
        ASSERT_FALSE(tree.root.empty());
        stage(tree);
        SessionPlaces places = tree.Places();
        places.userName = "root";
        SessionSearch search = FindDesktopSessions(places);
        EXPECT_EQ(kNoSession, search.outcome);
        EXPECT_TRUE(ListSessionVariables(search).empty());
        EXPECT_EQ(
            "no desktop variable is set, and root has no desktop session; a desktop session "
            "of user uid 54321 is running: run Quellmar as that user, for example with "
            "`runuser -u uid 54321 -- Quellmar TITLE`",
            DescribeSessionSearch(search, places));
    }
}

TEST(SessionFinder, AcceptsOnlyLocalDisplayNames) {
    const std::pair<const char*, const char*> cases[] = {
        {":0", "0"},        {":12.1", "12"},       {"unix:3", "3"},     {"localhost:10.0", nullptr},
        {":", nullptr},     {"0", nullptr},        {":1.", nullptr},    {":1/../2", nullptr},
        {":1;id", nullptr}, {":1234567", nullptr}, {":1.2.3", nullptr}, {"", nullptr},
    };
    for (const auto& [value, number] : cases) {
        SCOPED_TRACE(value);
        std::string found;
        EXPECT_EQ(number != nullptr, IsLocalDisplayName(value, found));
        if (number != nullptr) {
            EXPECT_EQ(number, found);
        }
    }
}

}  // namespace
