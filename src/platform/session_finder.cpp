// The search for the user's desktop session (session_finder.h). Every value
// read from another process or found on disk is data: a name is checked
// against the characters it may hold, a path must lie directly in the
// runtime directory, and each socket and directory is looked at with lstat,
// so that a symbolic link counts as what it is and not as what it names.
#include "session_finder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// More than any environment holds in practice; a longer one is cut there.
constexpr std::size_t kLongestEnvironment = 256 * 1024;

bool IsNameCharacter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '.' || character == '_' ||
           character == '-';
}

// A single name of a directory entry, of few and harmless characters.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name.size() <= 200 && name != "." && name != ".." &&
           std::all_of(name.begin(), name.end(), IsNameCharacter);
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool EndsWith(const std::string& text, const char* suffix) {
    std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// Why `path` is not a directory of mode 0700 owned by `uid`; empty when it
// is one.
std::string CheckOwnDirectory(const std::string& path, uid_t uid) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        return "missing";
    }
    if (S_ISLNK(status.st_mode)) {
        return "a symbolic link";
    }
    if (!S_ISDIR(status.st_mode)) {
        return "not a directory";
    }
    if (status.st_uid != uid) {
        return "owned by uid " + std::to_string(status.st_uid);
    }
    if ((status.st_mode & 07777) != 0700) {
        return "not of mode 0700";
    }
    return std::string();
}

// Whether a Unix socket at `address` (of `length` bytes) takes a
// connection: a socket that is left behind by a program that ended
// refuses it.
bool TakesConnection(const sockaddr_un& address, socklen_t length) {
    int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (peer < 0) {
        return false;
    }
    bool taken = connect(peer, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
                 errno == EAGAIN || errno == EINPROGRESS;
    close(peer);
    return taken;
}

bool PathTakesConnection(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return TakesConnection(address, sizeof address);
}

// Why `path` is not a socket of `uid` that a program listens on (uid
// (uid_t)-1: of any owner); empty when it is one.
std::string CheckListeningSocket(const std::string& path, uid_t uid) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        return "missing";
    }
    if (S_ISLNK(status.st_mode)) {
        return "a symbolic link";
    }
    if (!S_ISSOCK(status.st_mode)) {
        return "not a socket";
    }
    if (uid != static_cast<uid_t>(-1) && status.st_uid != uid) {
        return "owned by uid " + std::to_string(status.st_uid);
    }
    if (!PathTakesConnection(path)) {
        return "no program listens on it";
    }
    return std::string();
}

// Whether the X server of display `number` listens: on its socket in
// `sockets` (which the server may own as root; a symbolic link there is
// not taken) or, where there is none, on the abstract socket of that name.
bool XServerListens(const std::string& sockets, const std::string& number) {
    std::string path = sockets + "/X" + number;
    struct stat status;
    if (lstat(path.c_str(), &status) == 0) {
        return S_ISSOCK(status.st_mode) && PathTakesConnection(path);
    }
    std::string name = "/tmp/.X11-unix/X" + number;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.c_str(), name.size());
    return TakesConnection(
        address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
}

// Whether `path` is a regular file of `uid`, not a symbolic link.
bool IsOwnFile(const std::string& path, uid_t uid) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == uid;
}

// The whole of a small file, or false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string& text) {
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        return false;
    }
    text.clear();
    char buffer[16384];
    for (;;) {
        ssize_t got = read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() >= kLongestEnvironment) {
            break;
        }
    }
    close(file);
    return true;
}

// The variables of a session as some process or the service manager holds
// them, unchecked.
struct SessionTrace {
    std::string waylandDisplay;
    std::string swaySocket;
    std::string hyprlandSignature;
    std::string display;
    std::string xauthority;
};

bool HoldsDisplay(const SessionTrace& trace) {
    return !trace.waylandDisplay.empty() || !trace.display.empty();
}

void TakeVariable(const std::string& entry, SessionTrace& trace) {
    std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
        return;
    }
    std::string name = entry.substr(0, equals);
    std::string value = entry.substr(equals + 1);
    if (name == "WAYLAND_DISPLAY") {
        trace.waylandDisplay = value;
    } else if (name == "SWAYSOCK") {
        trace.swaySocket = value;
    } else if (name == "HYPRLAND_INSTANCE_SIGNATURE") {
        trace.hyprlandSignature = value;
    } else if (name == "DISPLAY") {
        trace.display = value;
    } else if (name == "XAUTHORITY") {
        trace.xauthority = value;
    }
}

// The variables of a session in an environment block (entries ended by
// NULs, as /proc/PID/environ has them).
SessionTrace ReadTraceOfBlock(const std::string& block) {
    SessionTrace trace;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\0', start);
        if (end == std::string::npos) {
            end = block.size();
        }
        TakeVariable(block.substr(start, end - start), trace);
        start = end + 1;
    }
    return trace;
}

// The search as it goes.
struct Search {
    const SessionPlaces& places;
    SessionSearch& result;
};

void Refuse(Search& search, const std::string& what) {
    if (std::find(search.result.refused.begin(), search.result.refused.end(), what) ==
        search.result.refused.end()) {
        search.result.refused.push_back(what);
    }
}

// The checked form of a trace's values, with those that fail their check
// left empty (and named in `refused`).
DesktopSession CheckTrace(Search& search, const SessionTrace& trace, const std::string& origin) {
    const SessionPlaces& places = search.places;
    const std::string& runtime = search.result.runtimeDirectory;
    DesktopSession session;
    session.origin = origin;
    if (!trace.waylandDisplay.empty()) {
        std::string name = trace.waylandDisplay;
        // An absolute name must lie directly in the runtime directory.
        if (!runtime.empty() && StartsWith(name, (runtime + "/").c_str())) {
            name = name.substr(runtime.size() + 1);
        }
        std::string why = runtime.empty() ? std::string("no runtime directory of the user's")
                          : !IsPlainName(name)
                              ? std::string("not a name in the runtime directory")
                              : CheckListeningSocket(runtime + "/" + name, places.uid);
        if (why.empty()) {
            session.waylandDisplay = name;
        } else if (why != "missing" && why != "no program listens on it") {
            Refuse(search, "WAYLAND_DISPLAY of " + origin + " (" + why + ")");
        }
    }
    if (!trace.swaySocket.empty() && !runtime.empty()) {
        std::string name = StartsWith(trace.swaySocket, (runtime + "/").c_str())
                               ? trace.swaySocket.substr(runtime.size() + 1)
                               : std::string();
        std::string why = !IsPlainName(name) || !StartsWith(name, "sway-ipc.")
                              ? std::string("not a socket of sway in the runtime directory")
                              : CheckListeningSocket(runtime + "/" + name, places.uid);
        if (why.empty()) {
            session.swaySocket = runtime + "/" + name;
        } else if (why != "missing" && why != "no program listens on it") {
            Refuse(search, "SWAYSOCK of " + origin + " (" + why + ")");
        }
    }
    if (!trace.hyprlandSignature.empty() && !runtime.empty() &&
        IsPlainName(trace.hyprlandSignature) &&
        CheckListeningSocket(runtime + "/hypr/" + trace.hyprlandSignature + "/.socket.sock",
                             places.uid)
            .empty()) {
        session.hyprlandSignature = trace.hyprlandSignature;
    }
    std::string number;
    if (!trace.display.empty()) {
        if (!IsLocalDisplayName(trace.display, number)) {
            Refuse(search, "DISPLAY of " + origin + " (not a local display)");
        } else if (XServerListens(places.x11Sockets, number)) {
            session.display = trace.display;
        }
    }
    if (!session.display.empty()) {
        // X checks the cookie itself; only the user's own file is offered.
        if (!trace.xauthority.empty() && trace.xauthority[0] == '/' &&
            trace.xauthority.find('\n') == std::string::npos &&
            IsOwnFile(trace.xauthority, places.uid)) {
            session.xauthority = trace.xauthority;
        } else if (!places.home.empty() && places.home[0] == '/' &&
                   IsOwnFile(places.home + "/.Xauthority", places.uid)) {
            session.xauthority = places.home + "/.Xauthority";
        }
    }
    return session;
}

// Fills what `into` lacks from `from`.
void MergeSession(DesktopSession& into, const DesktopSession& from) {
    for (auto field : {&DesktopSession::waylandDisplay, &DesktopSession::swaySocket,
                       &DesktopSession::hyprlandSignature, &DesktopSession::display,
                       &DesktopSession::xauthority}) {
        if ((into.*field).empty()) {
            into.*field = from.*field;
        }
    }
    for (pid_t process : from.processes) {
        if (std::find(into.processes.begin(), into.processes.end(), process) ==
            into.processes.end()) {
            into.processes.push_back(process);
        }
    }
}

// Whether two traces belong to one session: the same Wayland socket, or the
// same X display where they do not name two Wayland sockets (Xwayland's
// clients and the compositor's).
bool IsSameSession(const DesktopSession& one, const DesktopSession& other) {
    if (!one.waylandDisplay.empty() && !other.waylandDisplay.empty()) {
        return one.waylandDisplay == other.waylandDisplay;
    }
    return !one.display.empty() && one.display == other.display;
}

void AddSession(Search& search, const DesktopSession& session) {
    if (session.waylandDisplay.empty() && session.display.empty()) {
        return;
    }
    for (DesktopSession& known : search.result.sessions) {
        if (IsSameSession(known, session)) {
            MergeSession(known, session);
            return;
        }
    }
    search.result.sessions.push_back(session);
}

void AddTrace(Search& search, const SessionTrace& trace, const std::string& origin, pid_t process) {
    if (!HoldsDisplay(trace)) {
        return;
    }
    DesktopSession session = CheckTrace(search, trace, origin);
    session.processes.push_back(process);
    AddSession(search, session);
}

void SearchServiceManager(Search& search) {
    if (!search.result.bus || search.places.ReadManagerEnvironment == nullptr) {
        return;
    }
    std::vector<std::string> environment;
    if (!search.places.ReadManagerEnvironment(search.result.runtimeDirectory + "/bus",
                                              environment)) {
        return;
    }
    SessionTrace trace;
    for (const std::string& entry : environment) {
        TakeVariable(entry, trace);
    }
    AddTrace(search, trace, "the service manager", 0);
}

bool IsProcessNumber(const char* name) {
    return name[0] >= '1' && name[0] <= '9' &&
           std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; });
}

// The short name of process `name` in /proc, for the lines printed.
std::string ProcessName(const std::string& proc, const char* name) {
    std::string text;
    ReadSmallFile(proc + "/" + name + "/comm", text);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    std::replace_if(
        text.begin(), text.end(), [](char c) { return !IsNameCharacter(c) && c != ' '; }, '?');
    return text;
}

// Walks the processes: those of the user, whose environments are read, or,
// with `others`, those of other users (which only root can read), whose
// owner is noted in `owners` when their environment names a display.
void SearchProcesses(Search& search, bool others, std::vector<uid_t>& owners) {
    const SessionPlaces& places = search.places;
    DIR* directory = opendir(places.proc.c_str());
    if (directory == nullptr) {
        return;
    }
    std::string self = std::to_string(getpid());
    int descriptor = dirfd(directory);
    // In the order of their numbers, not the directory's, so that the
    // sessions found are named and chosen alike on every file system.
    std::vector<long> numbers;
    while (dirent* entry = readdir(directory)) {
        if (IsProcessNumber(entry->d_name) && self != entry->d_name) {
            numbers.push_back(std::atol(entry->d_name));
        }
    }
    std::sort(numbers.begin(), numbers.end());
    for (long number : numbers) {
        std::string process = std::to_string(number);
        struct stat status;
        if (fstatat(descriptor, process.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            (status.st_uid == places.uid) == others) {
            continue;
        }
        std::string block;
        if (!ReadSmallFile(places.proc + "/" + process + "/environ", block)) {
            continue;
        }
        SessionTrace trace = ReadTraceOfBlock(block);
        if (!HoldsDisplay(trace)) {
            continue;
        }
        if (others) {
            owners.push_back(status.st_uid);
            continue;
        }
        std::string origin = "process " + process;
        std::string name = ProcessName(places.proc, process.c_str());
        if (!name.empty()) {
            origin += ", " + name;
        }
        AddTrace(search, trace, origin, static_cast<pid_t>(number));
    }
    closedir(directory);
}

// The sockets of the runtime directory: each Wayland socket, and sway's and
// Hyprland's, given to the one Wayland session that lacks them.
void SearchRuntimeDirectory(Search& search) {
    const std::string& runtime = search.result.runtimeDirectory;
    if (runtime.empty()) {
        return;
    }
    uid_t uid = search.places.uid;
    std::vector<std::string> swaySockets;
    DIR* directory = opendir(runtime.c_str());
    if (directory == nullptr) {
        return;
    }
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (!IsPlainName(name)) {
            continue;
        }
        bool wayland = StartsWith(name, "wayland-") && !EndsWith(name, ".lock");
        bool sway = StartsWith(name, "sway-ipc.") && EndsWith(name, ".sock");
        if (!wayland && !sway) {
            continue;
        }
        std::string path = runtime + "/" + name;
        std::string why = CheckListeningSocket(path, uid);
        if (!why.empty()) {
            if (why != "no program listens on it") {
                Refuse(search, path + " (" + why + ")");
            }
            continue;
        }
        if (wayland) {
            DesktopSession session;
            session.waylandDisplay = name;
            session.origin = path;
            AddSession(search, session);
        } else {
            swaySockets.push_back(path);
        }
    }
    closedir(directory);
    std::vector<std::string> signatures;
    std::string hypr = runtime + "/hypr";
    struct stat status;
    if (lstat(hypr.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == uid &&
        (directory = opendir(hypr.c_str())) != nullptr) {
        while (dirent* entry = readdir(directory)) {
            std::string name = entry->d_name;
            if (IsPlainName(name) &&
                CheckListeningSocket(hypr + "/" + name + "/.socket.sock", uid).empty()) {
                signatures.push_back(name);
            }
        }
        closedir(directory);
    }
    std::vector<DesktopSession*> wayland;
    for (DesktopSession& session : search.result.sessions) {
        if (!session.waylandDisplay.empty()) {
            wayland.push_back(&session);
        }
    }
    if (wayland.size() != 1) {
        return;
    }
    std::sort(swaySockets.begin(), swaySockets.end());
    if (wayland[0]->swaySocket.empty() && swaySockets.size() == 1) {
        wayland[0]->swaySocket = swaySockets[0];
    }
    if (wayland[0]->hyprlandSignature.empty() && signatures.size() == 1) {
        wayland[0]->hyprlandSignature = signatures[0];
    }
}

// Run as root: the owners of the other runtime directories of
// `places.runtimeBase` (each named by its owner's uid) that hold a Wayland
// socket their owner listens on.
void SearchOtherRuntimeDirectories(const SessionPlaces& places, std::vector<uid_t>& owners) {
    DIR* directory = opendir(places.runtimeBase.c_str());
    if (directory == nullptr) {
        return;
    }
    while (dirent* entry = readdir(directory)) {
        std::string path = places.runtimeBase + "/" + entry->d_name;
        struct stat status;
        if (!IsProcessNumber(entry->d_name) || lstat(path.c_str(), &status) != 0 ||
            !S_ISDIR(status.st_mode) || status.st_uid == places.uid ||
            std::to_string(status.st_uid) != entry->d_name) {
            continue;
        }
        DIR* runtime = opendir(path.c_str());
        if (runtime == nullptr) {
            continue;
        }
        while (dirent* socket = readdir(runtime)) {
            std::string name = socket->d_name;
            if (StartsWith(name, "wayland-") && !EndsWith(name, ".lock") &&
                CheckListeningSocket(path + "/" + name, status.st_uid).empty()) {
                owners.push_back(status.st_uid);
                break;
            }
        }
        closedir(runtime);
    }
    closedir(directory);
}

// The session logind counts active on a seat, when exactly one of them is.
bool ChooseActiveSession(const SessionPlaces& places, SessionSearch& result) {
    if (places.IsActiveOnSeat == nullptr) {
        return false;
    }
    std::size_t active = 0;
    std::size_t found = 0;
    for (std::size_t index = 0; index < result.sessions.size(); ++index) {
        for (pid_t process : result.sessions[index].processes) {
            if (process > 0 && places.IsActiveOnSeat(process) == 1) {
                ++active;
                found = index;
                break;
            }
        }
    }
    if (active != 1) {
        return false;
    }
    result.chosen = found;
    return true;
}

std::string UserName(uid_t uid) {
    passwd* entry = getpwuid(uid);
    return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name
                                                         : "uid " + std::to_string(uid);
}

// The variables that tell one session apart, for the lines printed.
std::string NameSession(const DesktopSession& session) {
    std::string name;
    if (!session.waylandDisplay.empty()) {
        name = "WAYLAND_DISPLAY=" + session.waylandDisplay;
    }
    if (!session.display.empty()) {
        name += name.empty() ? "" : " ";
        name += "DISPLAY=" + session.display;
    }
    return name + " (" + session.origin + ")";
}

}  // namespace

bool IsLocalDisplayName(const std::string& value, std::string& number) {
    std::string rest = value;
    if (StartsWith(rest, "unix:")) {
        rest = rest.substr(4);
    }
    if (rest.size() < 2 || rest[0] != ':') {
        return false;
    }
    std::size_t end = 1;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') {
        ++end;
    }
    if (end == 1 || end > 6) {
        return false;
    }
    number = rest.substr(1, end - 1);
    if (end == rest.size()) {
        return true;
    }
    std::size_t screen = end + 1;
    if (rest[end] != '.' || screen == rest.size() || rest.size() - screen > 3) {
        return false;
    }
    return std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(screen), rest.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

SessionSearch FindDesktopSessions(const SessionPlaces& places) {
    SessionSearch result;
    Search search = {places, result};
    std::string runtime = places.runtimeDirectory.empty()
                              ? places.runtimeBase + "/" + std::to_string(places.uid)
                              : places.runtimeDirectory;
    std::string why = CheckOwnDirectory(runtime, places.uid);
    if (why.empty()) {
        result.runtimeDirectory = runtime;
        std::string bus = CheckListeningSocket(runtime + "/bus", places.uid);
        result.bus = bus.empty();
        if (!result.bus && bus != "missing" && bus != "no program listens on it") {
            Refuse(search, runtime + "/bus (" + bus + ")");
        }
    } else if (why != "missing") {
        Refuse(search, runtime + " (" + why + ")");
    }
    SearchServiceManager(search);
    std::vector<uid_t> owners;
    SearchProcesses(search, false, owners);
    SearchRuntimeDirectory(search);
    if (result.sessions.size() == 1) {
        result.outcome = kOneSession;
    } else if (result.sessions.size() > 1) {
        result.outcome = ChooseActiveSession(places, result) ? kOneSession : kSeveralSessions;
    } else if (places.uid == 0) {
        SearchProcesses(search, true, owners);
        SearchOtherRuntimeDirectories(places, owners);
        if (!owners.empty()) {
            result.otherUser = UserName(*std::min_element(owners.begin(), owners.end()));
        }
    }
    return result;
}

std::vector<std::pair<std::string, std::string>> ListSessionVariables(const SessionSearch& search) {
    std::vector<std::pair<std::string, std::string>> variables;
    if (search.outcome != kOneSession) {
        return variables;
    }
    const DesktopSession& session = search.sessions[search.chosen];
    if (!search.runtimeDirectory.empty()) {
        variables.emplace_back("XDG_RUNTIME_DIR", search.runtimeDirectory);
        if (search.bus) {
            variables.emplace_back("DBUS_SESSION_BUS_ADDRESS",
                                   "unix:path=" + search.runtimeDirectory + "/bus");
        }
    }
    const std::pair<const char*, const std::string*> named[] = {
        {"WAYLAND_DISPLAY", &session.waylandDisplay},
        {"SWAYSOCK", &session.swaySocket},
        {"HYPRLAND_INSTANCE_SIGNATURE", &session.hyprlandSignature},
        {"DISPLAY", &session.display},
        {"XAUTHORITY", &session.xauthority},
    };
    for (const auto& [name, value] : named) {
        if (!value->empty()) {
            variables.emplace_back(name, *value);
        }
    }
    return variables;
}

std::string DescribeSessionSearch(const SessionSearch& search, const SessionPlaces& places) {
    if (search.outcome == kSeveralSessions) {
        std::string line = "no desktop variable is set, and " +
                           std::to_string(search.sessions.size()) + " desktop sessions of " +
                           places.userName + " were found: ";
        for (std::size_t index = 0; index < search.sessions.size(); ++index) {
            line += index == 0 ? "" : "; ";
            line += NameSession(search.sessions[index]);
        }
        return line + "; set WAYLAND_DISPLAY or DISPLAY to choose one";
    }
    if (!search.otherUser.empty()) {
        return "no desktop variable is set, and " + places.userName +
               " has no desktop session; a desktop session of user " + search.otherUser +
               " is running: run Quellmar as that user, for example with `runuser -u " +
               search.otherUser + " -- Quellmar TITLE`";
    }
    std::string runtime = places.runtimeDirectory.empty()
                              ? places.runtimeBase + "/" + std::to_string(places.uid)
                              : places.runtimeDirectory;
    std::string line =
        "no desktop to talk to: neither WAYLAND_DISPLAY nor DISPLAY is set, and no desktop "
        "session of " +
        places.userName + " was found (in its service manager, its processes and " + runtime + ")";
    if (!search.refused.empty()) {
        line += "; not used: ";
        for (std::size_t index = 0; index < search.refused.size(); ++index) {
            line += index == 0 ? "" : ", ";
            line += search.refused[index];
        }
    }
    return line;
}
