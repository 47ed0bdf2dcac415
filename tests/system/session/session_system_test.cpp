// The command run as cron runs a job (env -i with PATH, HOME, USER, LOGNAME
// and SHELL only) beside a real desktop, in a login namespace
// (in-login-namespace): /run/user/UID made as a login makes it, and only
// the processes of this test's own desktop to be seen. CronX11.* runs on an
// Xvfb with openbox and a cookie file (with-x-desktop --auth), as root;
// CronSway.* on a sway of the user nobody whose runtime directory is
// /run/user/65534 (with-wayland-desktop --runtime-dir).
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

// The users of the namespace: root, the user of the desktop (nobody under
// sway) and others, whose runtime directories in-login-namespace makes.
constexpr uid_t kDesktopUser = 65534;
constexpr uid_t kSecondUser = 65533;
constexpr uid_t kThirdUser = 65532;
constexpr uid_t kFourthUser = 65531;

// The command where every user may run it: the build tree may be closed
// to them.
std::string QuellmarForAll() {
    static std::string path;
    if (path.empty()) {
        path = "/run/user/Quellmar";
        std::ifstream from(gQuellmar, std::ios::binary);
        std::ofstream(path, std::ios::binary) << from.rdbuf();
        chmod(path.c_str(), 0755);
    }
    return path;
}

// A run as cron makes it: as `uid`, with nothing of this process's
// environment, and `extra` ("NAME=value") beside the variables cron sets.
ProgramRun RunAsCron(uid_t uid, const std::string& pattern,
                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv;
    std::string user = uid == 0 ? "root" : uid == kDesktopUser ? "nobody" : std::to_string(uid);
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

// A process of `uid` that carries `variables` as a desktop client does,
// until the struct goes.
struct SessionClient {
    pid_t pid = -1;
    SessionClient(uid_t uid, const std::vector<std::string>& variables) {
        std::vector<std::string> argv = {"/usr/bin/setpriv",
                                         "--reuid=" + std::to_string(uid),
                                         "--regid=" + std::to_string(uid),
                                         "--clear-groups",
                                         "/usr/bin/env",
                                         "-i"};
        argv.insert(argv.end(), variables.begin(), variables.end());
        argv.insert(argv.end(), {"/bin/sleep", "infinity"});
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
    ~SessionClient() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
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

// --- X11 -------------------------------------------------------------

struct X11Desktop {
    xcb_window_t target = 0;
    xcb_window_t other = 0;
    std::string display;
};

X11Desktop& X11Windows() {
    static X11Desktop desktop;
    if (desktop.target == 0 && ConnectFixture() && WaitForWindowManager()) {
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
        EXPECT_TRUE(WaitForWindowManager());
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

// --- sway --------------------------------------------------------------

struct SwayDesktop {
    WindowHost host;
    bool ready = false;
};

SwayDesktop& SwayWindows() {
    static SwayDesktop desktop;
    if (!desktop.ready && StartWindowHost(desktop.host, gHost) &&
        OpenHostWindow(desktop.host, 1, "Cron target window") &&
        OpenHostWindow(desktop.host, 2, "Some other window")) {
        desktop.ready = true;
    }
    return desktop;
}

void ExpectCronRunSway(const CronCase& test) {
    SCOPED_TRACE(test.name);
    SwayDesktop& desktop = SwayWindows();
    ASSERT_TRUE(desktop.ready) << "no window host on sway";
    WindowHost& host = desktop.host;
    ProgramRun focus = RunProgram({QuellmarForAll(), "Some other window"});
    ASSERT_EQ(0, focus.status) << focus.err;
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

TEST(CronSway, FindsTheUsersOwnSessionAndNoOneElses) {
    const CronCase cases[] = {
        {"the user, as cron runs its job", kDesktopUser, {}, 0, nullptr},
        {"the user, as an SSH login runs it",
         kDesktopUser,
         {"XDG_RUNTIME_DIR=/run/user/65534"},
         0,
         nullptr},
        {"root beside the user's session",
         0,
         {},
         1,
         "a desktop session of user nobody is running: run Quellmar as that user, for example "
         "with `runuser -u nobody -- Quellmar TITLE`"},
        {"a second user beside the first",
         kSecondUser,
         {},
         1,
         "no desktop session of uid 65533 was found"},
        {"a set DISPLAY wins", kDesktopUser, {"DISPLAY=:77"}, 1, ":77"},
    };
    for (const CronCase& test : cases) {
        ExpectCronRunSway(test);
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
        ExpectCronRunSway(test);
    }
    unlink("/run/user/65533/wayland-1");
    unlink("/run/user/65531");
    chown("/run/user/65532", kThirdUser, kThirdUser);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!ReadTestOptions(
            argc, argv,
            {{"--quellmar", "PATH", &gQuellmar, true}, {"--host", "PATH", &gHost, false}})) {
        return 2;
    }
    return RUN_ALL_TESTS();
}
