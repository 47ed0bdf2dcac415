#include "desktop_fixture.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>

namespace {

const wchar_t kWindowClass[] = L"QuellmarTestWindow";
const wchar_t kChurnClass[] = L"QuellmarChurnWindow";

// Requests the other threads send to the window thread's control window.
enum : UINT {
    // Numbering starts at WM_APP, the range left to applications, so no request collides with a
    // system message. A window handle travels in wParam and a CreateRequest pointer in lParam.
    kCreateWindow = WM_APP,
    kDestroyWindow,
    kDestroyAllWindows,
    kActivateWindow,
    kStopThread,
};

// Lives on the stack of the thread calling CreateTestWindow. That works because SendMessageA
// returns only after the control procedure has handled the request, so both the struct and the
// caption it points to outlive their use.
struct CreateRequest {
    const std::string* caption;
    bool visible;
    HWND window;
};

// The window thread and what it owns. Written by that thread, read by
// others only after a SendMessage to it has returned.
HANDLE windowThread = nullptr;

// Null while no window thread runs. StartWindowThread reads it after the thread signals, to learn
// whether the start succeeded.
HWND controlWindow = nullptr;
std::vector<HWND> testWindows;

// One handle for each thread CreateHungWindow started, kept until ReleaseHungWindows has waited
// for it, even when its window could not be made.
std::vector<HANDLE> hungThreads;
// A manual-reset event shared by the hung threads, so a single SetEvent releases them all. It is
// made on first use and kept for later rounds.
HANDLE hungRelease = nullptr;

// The churn thread and what it records; read after it has ended.
HANDLE churnThread = nullptr;
// The one churn variable touched by two threads at the same time, hence atomic. The plain ones
// below are set before the thread starts and read after it has ended.
std::atomic<bool> churnStop{false};
std::string churnMatching;
std::string churnOther;
std::vector<std::string> churnActivated;
int churnCreated = 0;

// The windows are Unicode windows, captioned through the wide-character
// functions, so a caption keeps every character whatever this process's
// code page. The shown ones never take the foreground of their own accord,
// so that only a request from another process brings one forward. They lie
// beyond the left edge of the screen: Wine raises a window over those it
// overlaps when X reports it exposed, which comes late, after the window
// may have been stacked elsewhere; a window off the screen is never exposed,
// so only the z-order that was asked for holds.
HWND MakeWindow(const wchar_t* windowClass, const std::string& caption, bool visible) {
    HWND window =
        CreateWindowExW(0, windowClass, Utf16FromUtf8(caption).c_str(), WS_OVERLAPPEDWINDOW, -2000,
                        40, 320, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr && visible) {
        ShowWindow(window, SW_SHOWNOACTIVATE);
    }
    return window;
}

// Must run on the window thread, as DestroyWindow fails for windows of another thread. It is
// reached from the control procedure and from the end of that thread's message loop.
void DestroyOwnedWindows() {
    for (HWND window : testWindows) {
        DestroyWindow(window);
    }
    testWindows.clear();
}

// Runs on the window thread, whichever thread sent the request, so testWindows needs no lock.
// Messages it doesn't know, including the WM_NULL of SyncWindowThread, go to the default
// procedure.
LRESULT CALLBACK ControlProcedure(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kCreateWindow: {
        auto* request = reinterpret_cast<CreateRequest*>(lParam);
        request->window = MakeWindow(kWindowClass, *request->caption, request->visible);
        if (request->window != nullptr) {
            testWindows.push_back(request->window);
        }
        return 0;
    }
    case kDestroyWindow: {
        HWND window = reinterpret_cast<HWND>(wParam);
        // The handle leaves the list first, so a later DestroyOwnedWindows doesn't try to destroy
        // it again.
        testWindows.erase(std::remove(testWindows.begin(), testWindows.end(), window),
                          testWindows.end());
        DestroyWindow(window);
        return 0;
    }
    case kDestroyAllWindows:
        DestroyOwnedWindows();
        return 0;
    case kActivateWindow:
        return SetForegroundWindow(reinterpret_cast<HWND>(wParam));
    case kStopThread:
        // Only posts the quit: the sender gets its reply at once, and the loop in RunWindowThread
        // ends afterwards. That is why StopWindowThread still waits for the thread itself.
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(control, message, wParam, lParam);
    }
}

// Runs on the churn thread, which owns these windows, so appending needs no lock. Only a gain of
// activation counts; the low word of wParam is WA_INACTIVE when a window loses it.
LRESULT CALLBACK ChurnProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) {
        churnActivated.push_back(CaptionOf(window));
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Called before each kind of thread is started. The classes stay registered for the life of the
// process, so after one success this returns at once, also when the window thread is stopped and
// started again.
bool RegisterClasses() {
    static bool registered = false;
    if (registered) {
        return true;
    }
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // A system colour used as a class brush needs 1 added, which keeps colour number 0 distinct
    // from a null brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    if (RegisterClassW(&windowClass) == 0) {
        return false;
    }
    windowClass.lpfnWndProc = ChurnProcedure;
    windowClass.lpszClassName = kChurnClass;
    if (RegisterClassW(&windowClass) == 0) {
        return false;
    }
    WNDCLASSA controlClass = {};
    controlClass.lpfnWndProc = ControlProcedure;
    controlClass.hInstance = GetModuleHandleA(nullptr);
    controlClass.lpszClassName = "QuellmarTestControl";
    registered = RegisterClassA(&controlClass) != 0;
    return registered;
}

DWORD WINAPI RunWindowThread(LPVOID started) {
    // A message-only window: EnumWindows never delivers it.
    controlWindow = CreateWindowExA(0, "QuellmarTestControl", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, GetModuleHandleA(nullptr), nullptr);
    // Signalled even when the control window could not be made; otherwise StartWindowThread would
    // wait forever instead of reporting the failure.
    SetEvent(static_cast<HANDLE>(started));
    if (controlWindow == nullptr) {
        return 1;
    }
    MSG message;
    // GetMessageA gives 0 for the quit message and -1 for an error, so the comparison with 0 ends
    // the loop on both.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    DestroyOwnedWindows();
    DestroyWindow(controlWindow);
    controlWindow = nullptr;
    return 0;
}

// Sits on the stack of CreateHungWindow, which returns soon after `created` is signalled. The new
// thread must not touch it after that point.
struct HungStart {
    std::string caption;
    HWND window;
    HANDLE created;
};

DWORD WINAPI RunHungWindow(LPVOID parameter) {
    auto* start = static_cast<HungStart*>(parameter);
    // Kept in a local as well, because `start` may be gone by the time the window is destroyed.
    HWND window = MakeWindow(kWindowClass, start->caption, true);
    start->window = window;
    SetEvent(start->created);
    // From here on nothing reads this thread's queue until the release.
    WaitForSingleObject(hungRelease, INFINITE);
    if (window != nullptr) {
        DestroyWindow(window);
    }
    return 0;
}

// Empties the calling thread's queue without waiting. PeekMessageA also delivers messages that
// other threads have sent to this thread's windows, which unblocks their senders.
void PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

DWORD WINAPI RunChurn(LPVOID) {
    // A handful of windows alive at any time, the oldest replaced by a new
    // one on every step, so windows vanish while others enumerate them. The
    // others are hidden: when an active window goes, the desktop activates
    // another shown one by itself, so only a search can bring them forward.
    const std::size_t kAlive = 6;
    std::deque<HWND> alive;
    for (int n = 0; !churnStop.load(); ++n) {
        bool matching = n % 2 == 0;
        std::string caption = std::to_string(n) + (matching ? churnMatching : churnOther);
        HWND window = MakeWindow(kChurnClass, caption, matching);
        if (window != nullptr) {
            ++churnCreated;
            alive.push_back(window);
        }
        if (alive.size() > kAlive) {
            DestroyWindow(alive.front());
            alive.pop_front();
        }
        // The next step follows once this thread has handled what the last
        // one brought it, so the churn goes as fast as the desktop answers.
        PumpMessages();
    }
    for (HWND window : alive) {
        DestroyWindow(window);
    }
    PumpMessages();
    return 0;
}

// The milliseconds from now until `deadline`, 0 once it has passed.
DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// Waits until `object` is signalled, within `bound`, while handling what is
// sent to this thread's windows (each GUI thread has some), so a thread we
// wait for is never stuck sending to us. False when `bound` passed first.
bool WaitPumping(HANDLE object, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        DWORD woken =
            MsgWaitForMultipleObjects(1, &object, FALSE, MillisecondsUntil(deadline), QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            return true;
        }
        if (woken != WAIT_OBJECT_0 + 1) {
            return false;
        }
        PumpMessages();
    }
}

void CloseIfOpen(HANDLE* handle) {
    if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) {
        CloseHandle(*handle);
    }
    *handle = nullptr;
}

// Moves whatever `pipe` holds now into `out`, without blocking.
void DrainPipe(HANDLE pipe, std::string* out) {
    if (pipe == nullptr) {
        return;
    }
    // Each round reads no more than the peek reported, so ReadFile has no reason to block. With
    // 10000 bytes waiting, the rounds take 4096, 4096 and 1808. The peek fails once the pipe is
    // empty and its writers are gone, which ends the loop too.
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
            return;
        }
        char buffer[4096];
        DWORD read = 0;
        DWORD wanted = std::min<DWORD>(available, sizeof buffer);
        if (!ReadFile(pipe, buffer, wanted, &read, nullptr) || read == 0) {
            return;
        }
        out->append(buffer, read);
    }
}

// A file that cannot be opened gives an empty string, the same as an empty file. Sharing for
// writing lets the open succeed while some process still holds the file open for output.
std::string ReadWholeFile(const std::string& path) {
    std::string content;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return content;
    }
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        content.append(buffer, read);
    }
    CloseHandle(file);
    return content;
}

// With 0 as its number, GetTempFileNameA picks an unused name and creates the file, which reserves
// it. The caller has to delete it; an empty string means failure.
std::string TemporaryFile() {
    char folder[MAX_PATH];
    char path[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "qml", 0, path) == 0) {
        return std::string();
    }
    return path;
}

// Ticks divided by ticks per second, as doubles so the fraction survives: 2,500,000 ticks at
// 10,000,000 per second are 0.25.
double SecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

// Returning TRUE keeps the enumeration going to the last window.
BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

}  // namespace

bool StartWindowThread() {
    if (windowThread != nullptr) {
        return true;
    }
    if (!RegisterClasses()) {
        return false;
    }
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    windowThread = CreateThread(nullptr, 0, RunWindowThread, started, 0, nullptr);
    if (windowThread == nullptr) {
        CloseHandle(started);
        return false;
    }
    bool running = WaitPumping(started, kStartBound);
    CloseHandle(started);
    if (!running || controlWindow == nullptr) {
        WaitPumping(windowThread, kDesktopAnswerBound);
        CloseIfOpen(&windowThread);
        return false;
    }
    return true;
}

void StopWindowThread() {
    if (windowThread == nullptr) {
        return;
    }
    SendMessageA(controlWindow, kStopThread, 0, 0);
    WaitPumping(windowThread, kDesktopAnswerBound);
    CloseIfOpen(&windowThread);
}

// The result starts as null and is filled in by the control procedure, so a request that never
// reaches it also gives null.
HWND CreateTestWindow(const std::string& caption, bool visible) {
    CreateRequest request = {&caption, visible, nullptr};
    SendMessageA(controlWindow, kCreateWindow, 0, reinterpret_cast<LPARAM>(&request));
    return request.window;
}

void DestroyTestWindow(HWND window) {
    SendMessageA(controlWindow, kDestroyWindow, reinterpret_cast<WPARAM>(window), 0);
}

void DestroyAllTestWindows() {
    SendMessageA(controlWindow, kDestroyAllWindows, 0, 0);
}

bool BringTestWindowForward(HWND window) {
    SendMessageA(controlWindow, kActivateWindow, reinterpret_cast<WPARAM>(window), 0);
    return PollUntil([window] { return ForegroundWindow() == window; });
}

bool AreTopmostInOrder(const std::vector<HWND>& windows) {
    std::vector<HWND> all = TopLevelWindows();
    return all.size() >= windows.size() && std::equal(windows.begin(), windows.end(), all.begin());
}

bool StackTestWindows(const std::vector<HWND>& windows) {
    // The order is taken from EnumWindows, as the command sees it, not
    // from the calls.
    HWND above = HWND_TOP;
    for (HWND window : windows) {
        if (!SetWindowPos(window, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
            return false;
        }
        above = window;
    }
    return PollUntil([&windows] { return AreTopmostInOrder(windows); });
}

// WM_NULL has no effect of its own; what matters is that SendMessageA returns only once the window
// thread has processed it.
void SyncWindowThread() {
    SendMessageA(controlWindow, WM_NULL, 0, 0);
}

HWND ForegroundWindow() {
    SyncWindowThread();
    return GetForegroundWindow();
}

// For a window of this process the text is fetched by a message to its thread, so that thread has
// to be answering. A window without a caption gives an empty string.
std::string CaptionOf(HWND window) {
    int length = GetWindowTextLengthW(window);
    if (length <= 0) {
        return std::string();
    }
    // GetWindowTextW writes a terminating null, hence the extra place. The resize drops it and
    // also any surplus, as the reported length can exceed the number of characters copied.
    std::wstring caption(static_cast<std::size_t>(length) + 1, L'\0');
    int copied = GetWindowTextW(window, &caption[0], length + 1);
    caption.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return Utf8FromUtf16(caption);
}

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

HWND CreateHungWindow(const std::string& caption) {
    if (!RegisterClasses()) {
        return nullptr;
    }
    if (hungRelease == nullptr) {
        hungRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    auto* start = new HungStart{caption, nullptr, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, RunHungWindow, start, 0, nullptr);
    if (thread == nullptr) {
        CloseHandle(start->created);
        delete start;
        return nullptr;
    }
    hungThreads.push_back(thread);
    if (!WaitPumping(start->created, kDesktopAnswerBound)) {
        // The thread may still use `start`, so it is left to it.
        return nullptr;
    }
    HWND window = start->window;
    CloseHandle(start->created);
    delete start;
    return window;
}

void ReleaseHungWindows() {
    if (hungRelease == nullptr) {
        return;
    }
    SetEvent(hungRelease);
    for (HANDLE thread : hungThreads) {
        WaitPumping(thread, kDesktopAnswerBound);
        CloseHandle(thread);
    }
    hungThreads.clear();
    ResetEvent(hungRelease);
}

// Refuses to start while a churn is running, since the thread reads the suffixes without a lock.
// For the same reason everything is set before CreateThread.
bool StartWindowChurn(const std::string& matchingSuffix, const std::string& otherSuffix) {
    if (churnThread != nullptr || !RegisterClasses()) {
        return false;
    }
    churnMatching = matchingSuffix;
    churnOther = otherSuffix;
    churnActivated.clear();
    churnCreated = 0;
    churnStop.store(false);
    churnThread = CreateThread(nullptr, 0, RunChurn, nullptr, 0, nullptr);
    return churnThread != nullptr;
}

std::vector<std::string> StopWindowChurn(int* windowsCreated) {
    if (churnThread != nullptr) {
        churnStop.store(true);
        WaitPumping(churnThread, kDesktopAnswerBound);
        CloseIfOpen(&churnThread);
    }
    *windowsCreated = churnCreated;
    return churnActivated;
}

namespace {

// What a launched program gets as standard input, output and error, and
// where its output is collected.
struct LaunchStreams {
    // Which of the fields below are used depends on this: the read ends for Pipe, the paths for
    // File. Unused handles stay null, which DrainPipe and CloseIfOpen accept.
    OutputSink sink;
    HANDLE input = nullptr;
    HANDLE outputRead = nullptr;
    HANDLE outputWrite = nullptr;
    HANDLE errorRead = nullptr;
    HANDLE errorWrite = nullptr;
    std::string outputPath;
    std::string errorPath;
};

LaunchStreams OpenLaunchStreams(OutputSink sink) {
    LaunchStreams streams;
    streams.sink = sink;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    streams.input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr);
    if (sink == OutputSink::Pipe) {
        CreatePipe(&streams.outputRead, &streams.outputWrite, &inheritable, 0);
        CreatePipe(&streams.errorRead, &streams.errorWrite, &inheritable, 0);
        // The child inherits every inheritable handle of this process. CreatePipe made both ends
        // inheritable, so the reading ends, which only this process uses, are taken out again.
        SetHandleInformation(streams.outputRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(streams.errorRead, HANDLE_FLAG_INHERIT, 0);
    } else {
        streams.outputPath = TemporaryFile();
        streams.errorPath = TemporaryFile();
        streams.outputWrite =
            CreateFileA(streams.outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
        streams.errorWrite =
            CreateFileA(streams.errorPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    }
    return streams;
}

// A job that ends the processes in it when its handle is closed, or null
// when the system offers none.
HANDLE CreateEndingJob() {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// After CreateProcess of a suspended program: puts it in a job of its own,
// so that what it starts ends with it, lets it run, lets only the child keep
// the writing ends, so the pipes end with it, pumps this thread's messages
// while collecting what it prints until it ends or `bound` has passed, and
// closes everything.
LaunchResult WatchLaunch(bool started, PROCESS_INFORMATION& process, LaunchStreams& streams,
                         const LARGE_INTEGER& start, std::chrono::milliseconds bound) {
    LaunchResult result;
    result.started = started;
    if (!started) {
        result.errors = "CreateProcess failed: error " + std::to_string(GetLastError());
    }
    CloseIfOpen(&streams.outputWrite);
    CloseIfOpen(&streams.errorWrite);
    CloseIfOpen(&streams.input);

    if (result.started) {
        HANDLE job = CreateEndingJob();
        if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
            CloseIfOpen(&job);
        }
        ResumeThread(process.hThread);
        auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            // The pipes are emptied now and then, so that a program that
            // prints much is never stuck writing.
            DWORD woken = MsgWaitForMultipleObjects(
                1, &process.hProcess, FALSE, std::min<DWORD>(20, MillisecondsUntil(deadline)),
                QS_ALLINPUT);
            DrainPipe(streams.outputRead, &result.output);
            DrainPipe(streams.errorRead, &result.errors);
            if (woken == WAIT_OBJECT_0) {
                break;
            }
            PumpMessages();
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timedOut = true;
                if (job == nullptr || !TerminateJobObject(job, 255)) {
                    TerminateProcess(process.hProcess, 255);
                }
                WaitPumping(process.hProcess, kDesktopAnswerBound);
                break;
            }
        }
        result.seconds = SecondsSince(start);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseIfOpen(&job);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    DrainPipe(streams.outputRead, &result.output);
    DrainPipe(streams.errorRead, &result.errors);
    CloseIfOpen(&streams.outputRead);
    CloseIfOpen(&streams.errorRead);
    if (streams.sink == OutputSink::File) {
        result.output = ReadWholeFile(streams.outputPath);
        result.errors += ReadWholeFile(streams.errorPath);
        DeleteFileA(streams.outputPath.c_str());
        DeleteFileA(streams.errorPath.c_str());
    }
    return result;
}

// Starts a process with `create` (a CreateProcess call), `start` taken
// right before the start that succeeded. Wine's start of a process fails
// now and then with ERROR_INTERNAL_ERROR on a loaded machine (Wine 8, once
// in a few thousand starts), before the program has run at all: such a
// start is made again, until kStartBound has passed. Any other failure is
// the caller's to report, with GetLastError as it left it.
bool StartProcess(const std::function<BOOL()>& create, LARGE_INTEGER& start) {
    auto deadline = std::chrono::steady_clock::now() + kStartBound;
    for (;;) {
        QueryPerformanceCounter(&start);
        if (create()) {
            return true;
        }
        if (GetLastError() != ERROR_INTERNAL_ERROR ||
            std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        Sleep(10);
    }
}

}  // namespace

LaunchResult LaunchProgram(const std::string& application, const std::string& commandLine,
                           OutputSink sink, std::chrono::milliseconds bound) {
    LaunchStreams streams = OpenLaunchStreams(sink);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams.input;
    startup.hStdOutput = streams.outputWrite;
    startup.hStdError = streams.errorWrite;
    PROCESS_INFORMATION process = {};
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');

    LARGE_INTEGER start;
    bool started = StartProcess(
        [&] {
            return CreateProcessA(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                                  &process);
        },
        start);
    return WatchLaunch(started, process, streams, start, bound);
}

LaunchResult LaunchProgramWide(const std::string& application, const std::string& commandLine,
                               OutputSink sink, std::chrono::milliseconds bound) {
    LaunchStreams streams = OpenLaunchStreams(sink);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams.input;
    startup.hStdOutput = streams.outputWrite;
    startup.hStdError = streams.errorWrite;
    PROCESS_INFORMATION process = {};
    std::wstring program = Utf16FromUtf8(application);
    std::wstring line = Utf16FromUtf8(commandLine);

    LARGE_INTEGER start;
    bool started = StartProcess(
        [&] {
            return CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                                  &process);
        },
        start);
    return WatchLaunch(started, process, streams, start, bound);
}

std::string Utf8FromUtf16(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    int size = static_cast<int>(text.size());
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(std::max(length, 0)), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &narrow[0], length, nullptr, nullptr);
    }
    return narrow;
}

std::wstring Utf16FromUtf8(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    // The explicit size leaves the terminating null out of both calls, so the result's length
    // counts only the text. For example, the two bytes of "é" give a length of 1.
    int size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
    }
    return wide;
}

std::string WindowsPath(const std::string& path) {
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // A result as large as the buffer or larger is the size that would have been needed, not a
    // length written. The path then comes back unchanged, as it does on failure.
    if (length == 0 || length >= sizeof full) {
        return path;
    }
    return std::string(full, length);
}

std::string QuoteArgument(const std::string& argument) {
    // Inside quotes only a backslash right before a quote is special, so a
    // quote is written as \" and trailing backslashes go after the closing
    // quote, where nothing follows them.
    std::size_t body = argument.find_last_not_of('\\');
    body = (body == std::string::npos) ? 0 : body + 1;
    std::string quoted = "\"";
    for (std::size_t at = 0; at < body; ++at) {
        if (argument[at] == '"') {
            quoted += '\\';
        }
        quoted += argument[at];
    }
    quoted += '"';
    quoted.append(argument, body, std::string::npos);
    return quoted;
}
