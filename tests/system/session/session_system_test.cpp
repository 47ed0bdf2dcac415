// The command run as cron runs a job (env -i with PATH, HOME, USER, LOGNAME
// and SHELL only) beside a real desktop, in a login namespace
// (in-login-namespace): /run/user/UID made as a login makes it, and only
// the processes of this test's own desktop to be seen. CronX11.* runs on an
// Xvfb with openbox and a cookie file (with-x-desktop --auth), as root;
// CronWayland.* on a compositor of with-wayland-desktop --runtime-dir
// /run/user/UID, as its user (WAYLAND_DESKTOP_UID, root or nobody) or as
// root beside it (Hyprland's in its virtual machine, a machine of its
// own); CronSway.* and CronManager.* on a sway of the user nobody. The
// services the search asks are stand-ins (stand_in_session_services) on
// buses of the test's own: the user's service manager on RUNTIME/bus, and
// logind on a system bus at /run/dbus/system_bus_socket, which
// in-login-namespace makes a directory of the namespace's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "await.h"
#include "test_options.h"
#include "window_host_driver.h"
#include "x11_fixture.h"

namespace {

std::string gQuellmar;
std::string gHost;
std::string gStandIn;

// The users of the namespace: root, the user of the desktop (nobody under
// sway) and others, whose runtime directories in-login-namespace makes.
constexpr uid_t kDesktopUser = 65534;
constexpr uid_t kSecondUser = 65533;
constexpr uid_t kThirdUser = 65532;
constexpr uid_t kFourthUser = 65531;

// The command where every user may run it: the build tree may be closed
// to them. (A test run by an ordinary user runs it where it is.)
std::string QuellmarForAll() {
    static std::string path;
    if (path.empty() && getuid() != 0) {
        path = gQuellmar;
    } else if (path.empty()) {
        path = "/run/user/Quellmar";
        std::ifstream from(gQuellmar, std::ios::binary);
        std::ofstream(path, std::ios::binary) << from.rdbuf();
        chmod(path.c_str(), 0755);
    }
    return path;
}

std::string UserName(uid_t uid) {
    return uid == 0 ? "root" : uid == kDesktopUser ? "nobody" : std::to_string(uid);
}

// A run as cron makes it: as `uid`, with nothing of this process's
// environment, and `extra` ("NAME=value") beside the variables cron sets.
ProgramRun RunAsCron(uid_t uid, const std::string& pattern,
                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv;
    std::string user = UserName(uid);
    std::string home = uid == 0 ? "/root" : "/run/user/" + std::to_string(uid);
    if (uid != getuid()) {
        argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                "--regid=" + std::to_string(uid), "--clear-groups"};
    }
    argv.insert(argv.end(), {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home,
                             "USER=" + user, "LOGNAME=" + user, "SHELL=/bin/sh"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {QuellmarForAll(), pattern});
    return RunProgram(argv);
}

// One line on standard error, ended.
bool IsOneLine(const std::string& text) {
    return !text.empty() && text.find('\n') == text.size() - 1;
}

// A run as cron and what it must come to.
struct CronCase {
    const char* name;
    uid_t uid;
    std::vector<std::string> extra;
    // 0: found and activated the window; 1: one line, and no window
    // brought forward.
    int status;
    // Text the line must hold (status 1).
    const char* line;
};

// A program run as `uid` with `command` (its path first), with no
// standard input or output, until the struct goes.
struct Daemon {
    pid_t pid = -1;
    Daemon(uid_t uid, const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                         "--regid=" + std::to_string(uid), "--clear-groups"};
        argv.insert(argv.end(), command.begin(), command.end());
        pid = fork();
        if (pid == 0) {
            std::vector<char*> pointers;
            for (std::string& argument : argv) {
                pointers.push_back(&argument[0]);
            }
            pointers.push_back(nullptr);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execv(pointers[0], pointers.data());
            _exit(127);
        }
    }
    ~Daemon() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::vector<std::string> SleepWith(const std::vector<std::string>& variables) {
    std::vector<std::string> command = {"/usr/bin/env", "-i"};
    command.insert(command.end(), variables.begin(), variables.end());
    command.insert(command.end(), {"/bin/sleep", "infinity"});
    return command;
}

// A process of `uid` that carries `variables` as a desktop client does,
// until the struct goes.
struct SessionClient {
    Daemon process;
    pid_t pid;
    SessionClient(uid_t uid, const std::vector<std::string>& variables)
        : process(uid, SleepWith(variables)), pid(process.pid) {}
    // Whether it runs `sleep` with its own environment by now.
    bool Started(const std::string& variable) const {
        std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str().find(variable + '\0') != std::string::npos;
    }
};

// A listening socket at `path`, removed when the struct goes.
struct PlantedSocket {
    std::string path;
    int listener = -1;
    explicit PlantedSocket(const std::string& at) : path(at) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 8) != 0) {
            close(listener);
            listener = -1;
        }
        chmod(path.c_str(), 0777);
    }
    ~PlantedSocket() {
        if (listener >= 0) {
            close(listener);
            unlink(path.c_str());
        }
    }
};

// A message bus of the test's own, listening on `path` and run as `uid`,
// as a login's service manager runs the user's bus (or the system runs
// its own); every user may talk to it. Up once `Listening`.
struct PrivateBus {
    std::string path;
    std::string config;
    std::unique_ptr<Daemon> daemon;
    PrivateBus(uid_t uid, const std::string& at) : path(at), config(at + ".conf") {
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << path
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow user=\"*\"/><allow own=\"*\"/>"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/></policy></busconfig>\n";
        chmod(config.c_str(), 0644);
        daemon = std::make_unique<Daemon>(
            uid, std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
                                          "--config-file=" + config});
    }
    ~PrivateBus() {
        daemon.reset();
        unlink(path.c_str());
        unlink(config.c_str());
    }
    bool Listening() const { return UnixSocketListens(path); }
};

// A stand-in service (stand_in_session_services MODE ADDRESS ARGUMENT...)
// on the bus at `busPath`, ready once it owns its name, ended when the
// struct goes.
struct StandIn {
    WindowHost program;
    bool ready = false;
    StandIn(const std::string& mode, const std::string& busPath,
            const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {mode, "unix:path=" + busPath};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ready = StartWindowHost(program, gStandIn, all) &&
                WaitForHostLine(program, "ready", kStartBound);
    }
    ~StandIn() {
        if (program.pid > 0) {
            kill(program.pid, SIGTERM);
        }
        StopWindowHost(program);
    }
};

// --- X11 -------------------------------------------------------------

struct X11Desktop {
    xcb_window_t target = 0;
    xcb_window_t other = 0;
    std::string display;
};

X11Desktop& X11Windows() {
    static X11Desktop desktop;
    if (desktop.target == 0 && ConnectFixture() && PollUntil(WindowManagerRunning, kStartBound)) {
        desktop.display = std::getenv("DISPLAY");
        desktop.target = CreateCaptionedWindow("Cron target window");
        desktop.other = CreateCaptionedWindow("Some other window");
    }
    return desktop;
}

// Runs `test` after making the other window the active one, and expects
// the outcome it names.
void ExpectCronRunX11(const CronCase& test) {
    SCOPED_TRACE(test.name);
    X11Desktop& desktop = X11Windows();
    ASSERT_NE(0u, desktop.target) << "no X desktop with a window manager";
    ASSERT_TRUE(ActivateWindow(desktop.other));
    ASSERT_TRUE(AwaitValue("the other window active", desktop.other, ActiveWindow));
    ProgramRun run = RunAsCron(test.uid, "Cron target*", test.extra);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(test.status, run.status) << run.err;
    if (test.status == 0) {
        EXPECT_EQ("", run.err);
        EXPECT_TRUE(AwaitValue("the target window active", desktop.target, ActiveWindow));
    } else {
        EXPECT_TRUE(IsOneLine(run.err)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(test.line)) << run.err;
        // The run asked for nothing: none of its requests reached the root
        // by the server's answer to the fixture's round trip.
        EXPECT_EQ(std::vector<xcb_window_t>{}, TakeActivationRequests());
        EXPECT_EQ(desktop.other, ActiveWindow());
    }
}

TEST(CronX11, FindsTheUsersOwnSessionAndNoOneElses) {
    X11Desktop& desktop = X11Windows();
    ASSERT_NE(0u, desktop.target);
    // Nobody's login on the same display: its own cookie file, and a client
    // that carries it.
    std::string cookie = "/run/user/65534/Xauthority";
    {
        std::ifstream from(std::getenv("XAUTHORITY"), std::ios::binary);
        std::ofstream(cookie, std::ios::binary) << from.rdbuf();
    }
    ASSERT_EQ(0, chown(cookie.c_str(), kDesktopUser, kDesktopUser));
    SessionClient client(kDesktopUser, {"DISPLAY=" + desktop.display, "XAUTHORITY=" + cookie});
    ASSERT_TRUE(
        Await("nobody's client started", [&] { return client.Started("XAUTHORITY=" + cookie); }));
    const CronCase cases[] = {
        {"root, as cron runs its job", 0, {}, 0, nullptr},
        {"root, as an SSH login runs it", 0, {"XDG_RUNTIME_DIR=/run/user/0"}, 0, nullptr},
        {"an ordinary user beside root's session, in its own", kDesktopUser, {}, 0, nullptr},
        {"a second user, who has no session",
         kSecondUser,
         {},
         1,
         "no desktop session of uid 65533 was found"},
        {"a set DISPLAY wins", 0, {"DISPLAY=:77"}, 1, ":77"},
    };
    for (const CronCase& test : cases) {
        ExpectCronRunX11(test);
    }
}

TEST(CronX11, NamesEachOfSeveralSessionsAndUsesNone) {
    X11Desktop& desktop = X11Windows();
    ASSERT_NE(0u, desktop.target);
    // A Wayland compositor's socket of root's beside its X display.
    PlantedSocket wayland("/run/user/0/wayland-9");
    ASSERT_GE(wayland.listener, 0);
    ExpectCronRunX11(
        {"two sessions, no logind", 0, {}, 1, "2 desktop sessions of root were found"});
    ProgramRun run = RunAsCron(0, "Cron target*");
    EXPECT_NE(std::string::npos, run.err.find("WAYLAND_DISPLAY=wayland-9")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("DISPLAY=" + desktop.display + " (process"))
        << run.err;
}

// Two sessions of root: its X display, and a Wayland session whose client
// logind counts in a login of its own. With logind's word the active one
// is used; without it, or with neither active, none is.
TEST(CronX11, TakesTheSessionLogindCountsActive) {
    X11Desktop& desktop = X11Windows();
    ASSERT_NE(0u, desktop.target);
    PlantedSocket wayland("/run/user/0/wayland-9");
    ASSERT_GE(wayland.listener, 0);
    SessionClient client(0, {"WAYLAND_DISPLAY=wayland-9"});
    ASSERT_TRUE(Await("the Wayland client started",
                      [&] { return client.Started("WAYLAND_DISPLAY=wayland-9"); }));
    const std::string socket = "/run/dbus/system_bus_socket";
    const char* several = "2 desktop sessions of root were found";
    struct LogindCase {
        CronCase run;
        // Whether a system bus listens, and which session the stand-in
        // logind counts active ("" for no logind on it).
        bool bus;
        const char* active;
    };
    const LogindCase cases[] = {
        {{"logind counts the X login active", 0, {}, 0, nullptr}, true, "c1"},
        {{"logind counts neither active", 0, {}, 1, several}, true, "none"},
        {{"a system bus without logind", 0, {}, 1, several}, true, ""},
        {{"no system bus", 0, {}, 1, several}, false, ""},
    };
    for (const LogindCase& test : cases) {
        SCOPED_TRACE(test.run.name);
        std::unique_ptr<PrivateBus> bus;
        std::unique_ptr<StandIn> logind;
        if (test.bus) {
            bus = std::make_unique<PrivateBus>(0, socket);
            ASSERT_TRUE(Await(
                "the system bus listening", [&] { return bus->Listening(); }, nullptr,
                kStartBound));
        }
        if (test.active[0] != '\0') {
            logind = std::make_unique<StandIn>(
                "logind", socket,
                std::vector<std::string>{std::to_string(client.pid), test.active});
            ASSERT_TRUE(logind->ready) << "no stand-in logind";
        }
        ExpectCronRunX11(test.run);
        if (logind != nullptr) {
            EXPECT_TRUE(WaitForHostLine(logind->program, "asked " + std::to_string(client.pid)));
        }
        if (test.run.status == 1) {
            ProgramRun run = RunAsCron(0, "Cron target*");
            EXPECT_NE(std::string::npos, run.err.find("WAYLAND_DISPLAY=wayland-9 (process " +
                                                      std::to_string(client.pid)))
                << run.err;
        }
    }
}

// --- Wayland --------------------------------------------------------------

struct WaylandDesktop {
    WindowHost host;
    bool ready = false;
    // The compositor's socket in the runtime directory, by which the test
    // itself reaches it.
    std::string socket;
};

WaylandDesktop& WaylandWindows() {
    static WaylandDesktop desktop;
    if (!desktop.ready && StartWindowHost(desktop.host, gHost) &&
        OpenHostWindow(desktop.host, 1, "Cron target window") &&
        OpenHostWindow(desktop.host, 2, "Some other window")) {
        desktop.socket = std::getenv("WAYLAND_DISPLAY");
        desktop.ready = true;
    }
    return desktop;
}

// The user the compositor runs as (with-wayland-desktop tells).
uid_t DesktopUser() {
    const char* uid = std::getenv("WAYLAND_DESKTOP_UID");
    return uid == nullptr ? kDesktopUser : static_cast<uid_t>(std::atol(uid));
}

void ExpectCronRunWayland(const CronCase& test) {
    SCOPED_TRACE(test.name);
    WaylandDesktop& desktop = WaylandWindows();
    ASSERT_TRUE(desktop.ready) << "no window host on the compositor";
    WindowHost& host = desktop.host;
    // A shell lists a window once it has stacked it, shortly after the
    // host saw it mapped: the first run may come before.
    ProgramRun focus;
    ASSERT_TRUE(Await(
        "the other window brought forward",
        [&] {
            focus = RunProgram({QuellmarForAll(), "Some other window"},
                               {"WAYLAND_DISPLAY=" + desktop.socket});
            return focus.status == 0;
        },
        [&] { return "status " + std::to_string(focus.status) + ": " + focus.err; }));
    ASSERT_TRUE(WaitForHostActivation(host, 2, static_cast<int>(kDesktopAnswerBound.count())));
    ProgramRun run = RunAsCron(test.uid, "Cron target*", test.extra);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(test.status, run.status) << run.err;
    if (test.status == 0) {
        EXPECT_EQ("", run.err);
        EXPECT_TRUE(WaitForHostActivation(host, 1, static_cast<int>(kDesktopAnswerBound.count())));
    } else {
        EXPECT_TRUE(IsOneLine(run.err)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(test.line)) << run.err;
        EXPECT_TRUE(SyncHost(host));
        EXPECT_EQ(2, host.active);
    }
}

TEST(CronWayland, FindsTheUsersOwnSessionAndNoOneElses) {
    uid_t user = DesktopUser();
    std::string runtime = "XDG_RUNTIME_DIR=/run/user/" + std::to_string(user);
    std::string beside = "a desktop session of user " + UserName(user) +
                         " is running: run Quellmar as that user, for example with `runuser -u " +
                         UserName(user) + " -- Quellmar TITLE`";
    std::vector<CronCase> cases = {
        {"the user, as cron runs its job", user, {}, 0, nullptr},
        {"the user, as an SSH login runs it", user, {runtime}, 0, nullptr},
        {"a set DISPLAY wins", user, {"DISPLAY=:77"}, 1, ":77"},
    };
    // Only root runs the command as the others.
    if (getuid() == 0 && user != 0) {
        cases.push_back({"root beside the user's session", 0, {}, 1, beside.c_str()});
    }
    if (getuid() == 0) {
        cases.push_back({"a second user beside the first",
                         kSecondUser,
                         {},
                         1,
                         "no desktop session of uid 65533 was found"});
    }
    for (const CronCase& test : cases) {
        ExpectCronRunWayland(test);
    }
}

TEST(CronSway, NeverUsesAPlantedSocketOrRuntimeDirectory) {
    std::string socket = "/run/user/65534/" + std::string(std::getenv("WAYLAND_DISPLAY"));
    // Where a session of each user would be: a link to nobody's socket, a
    // directory that nobody owns, a link to nobody's directory, a socket
    // of root's.
    ASSERT_EQ(0, symlink(socket.c_str(), "/run/user/65533/wayland-1"));
    ASSERT_EQ(0, chown("/run/user/65532", kDesktopUser, kDesktopUser));
    ASSERT_EQ(0, symlink("/run/user/65534", "/run/user/65531"));
    mkdir("/run/user/65530", 0700);
    ASSERT_EQ(0, chown("/run/user/65530", 65530, 65530));
    PlantedSocket foreign("/run/user/65530/wayland-1");
    ASSERT_GE(foreign.listener, 0);
    const CronCase cases[] = {
        {"a symbolic link to another user's socket",
         kSecondUser,
         {},
         1,
         "/run/user/65533/wayland-1 (a symbolic link)"},
        {"a runtime directory of another user",
         kThirdUser,
         {},
         1,
         "/run/user/65532 (owned by uid 65534)"},
        {"a runtime directory that is a symbolic link",
         kFourthUser,
         {},
         1,
         "/run/user/65531 (a symbolic link)"},
        {"a socket of another user in the user's own directory",
         65530,
         {},
         1,
         "/run/user/65530/wayland-1 (owned by uid 0)"},
    };
    for (const CronCase& test : cases) {
        ExpectCronRunWayland(test);
    }
    unlink("/run/user/65533/wayland-1");
    unlink("/run/user/65531");
    chown("/run/user/65532", kThirdUser, kThirdUser);
}

// A run as cron where the user's service manager holds the session's
// variables (`environment`; no stand-in at all when `manager` is false).
struct ManagerCase {
    CronCase run;
    bool manager;
    std::vector<std::string> environment;
};

// The desktop's compositor socket under the name `hidden` in `runtime`
// while the struct lives, its own name again after it, a failed case
// included; `moved` tells whether the rename was made.
struct HiddenSocket {
    WaylandDesktop& desktop;
    std::string runtime;
    std::string original;
    bool moved;
    HiddenSocket(WaylandDesktop& shown, const std::string& directory, const std::string& hidden)
        : desktop(shown),
          runtime(directory),
          original(shown.socket),
          moved(rename((directory + "/" + original).c_str(), (directory + "/" + hidden).c_str()) ==
                0) {
        if (moved) {
            desktop.socket = hidden;
        }
    }
    ~HiddenSocket() {
        if (moved) {
            rename((runtime + "/" + desktop.socket).c_str(), (runtime + "/" + original).c_str());
            desktop.socket = original;
        }
    }
};

TEST(CronManager, UsesTheServiceManagersEnvironmentAndChecksIt) {
    WaylandDesktop& desktop = WaylandWindows();
    ASSERT_TRUE(desktop.ready);
    std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    PrivateBus bus(kDesktopUser, runtime + "/bus");
    ASSERT_TRUE(Await(
        "the user's bus listening", [&] { return bus.Listening(); }, nullptr, kStartBound));
    // The compositor's socket under a name that no search of the runtime
    // directory takes, and that no process carries: only the service
    // manager tells it.
    std::string hidden = "compositor";
    HiddenSocket renamed(desktop, runtime, hidden);
    ASSERT_TRUE(renamed.moved) << "cannot rename " << desktop.socket;
    PlantedSocket outside("/run/user/wayland-5");
    ASSERT_GE(outside.listener, 0);
    ASSERT_EQ(0, chown(outside.path.c_str(), kDesktopUser, kDesktopUser));
    const std::string refused = "not used: ";
    const ManagerCase cases[] = {
        {{"no service manager", kDesktopUser, {}, 1, "no desktop session of nobody was found"},
         false,
         {}},
        {{"the manager's WAYLAND_DISPLAY", kDesktopUser, {}, 0, nullptr},
         true,
         {"WAYLAND_DISPLAY=" + hidden, "LANG=C.UTF-8"}},
        {{"the manager's WAYLAND_DISPLAY as a path in the runtime directory",
          kDesktopUser,
          {},
          0,
          nullptr},
         true,
         {"WAYLAND_DISPLAY=" + runtime + "/" + hidden}},
        {{"a WAYLAND_DISPLAY outside the runtime directory",
          kDesktopUser,
          {},
          1,
          "not used: WAYLAND_DISPLAY of the service manager (not a name in the runtime "
          "directory)"},
         true,
         {"WAYLAND_DISPLAY=/run/user/wayland-5"}},
        {{"a WAYLAND_DISPLAY that climbs out of the runtime directory",
          kDesktopUser,
          {},
          1,
          "not used: WAYLAND_DISPLAY of the service manager (not a name in the runtime "
          "directory)"},
         true,
         {"WAYLAND_DISPLAY=../wayland-5"}},
        {{"a DISPLAY with a slash",
          kDesktopUser,
          {},
          1,
          "not used: DISPLAY of the service manager (not a local display)"},
         true,
         {"DISPLAY=:0/../../wayland-5"}},
    };
    for (const ManagerCase& test : cases) {
        SCOPED_TRACE(test.run.name);
        std::unique_ptr<StandIn> manager;
        if (test.manager) {
            manager = std::make_unique<StandIn>("manager", bus.path, test.environment);
            ASSERT_TRUE(manager->ready) << "no stand-in service manager";
        }
        ExpectCronRunWayland(test.run);
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!ReadTestOptions(argc, argv,
                         {{"--quellmar", "PATH", &gQuellmar, true},
                          {"--host", "PATH", &gHost, false},
                          {"--stand-in", "PATH", &gStandIn, false}})) {
        return 2;
    }
    return RUN_ALL_TESTS();
}
