// The X11 layer's connection thread and its watchdog (see x11_layer.h).
#include <pthread.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "x11_layer.h"

namespace X11Layer {

std::atomic<bool> gInsideLibxcb(false);
std::atomic<bool> gCutOff(false);

namespace {

// The thread of a connection, and what it shares with the layer. It makes
// the connection, as xcb_connect waits without end for the server to
// answer the setup: the layer waits for it until the deadline only, and a
// connection given up on is closed by the thread, should the server answer
// later. Then it watches the run's libxcb calls: a call still under way
// kStuckCallGraceMs after the deadline waits inside libxcb, where no poll of
// the layer's can end it (libxcb reads the rest of a reply that has begun
// to arrive without a bound), and the thread shuts the socket down, which
// ends the call with a broken connection.
struct ConnectionThread {
    std::mutex mutex;
    std::condition_variable changed;
    bool made = false;
    xcb_connection_t* connection = nullptr;
    int screen = 0;
    // Set by the layer: the connection given up on, or being closed.
    bool abandoned = false;
    bool closing = false;
    // Set by the layer: the run's deadline, and the connection's socket
    // once it is in use.
    Deadline deadline = {0};
    int socket = -1;
};

// How long after the deadline a libxcb call may go on before the socket is
// shut down under it: well within the second after the deadline by which a
// run ends, well beyond the time any call takes that does not wait.
constexpr int kStuckCallGraceMs = 250;

std::shared_ptr<ConnectionThread> gThread;
pthread_t gThreadId;

// Waits on `thread`'s change until `deadline` at most, as
// condition_variable::wait_until does with a time of the deadline clock.
void WaitForChange(ConnectionThread& thread, std::unique_lock<std::mutex>& lock,
                   Deadline deadline) {
    thread.changed.wait_for(lock, std::chrono::milliseconds(CountMillisecondsLeft(deadline)));
}

void* RunConnectionThread(void* argument) {
    std::shared_ptr<ConnectionThread> shared =
        *static_cast<std::shared_ptr<ConnectionThread>*>(argument);
    delete static_cast<std::shared_ptr<ConnectionThread>*>(argument);
    ConnectionThread& thread = *shared;
    int screen = 0;
    xcb_connection_t* connection = libxcb.xcb_connect(nullptr, &screen);
    std::unique_lock<std::mutex> lock(thread.mutex);
    if (thread.abandoned) {
        libxcb.xcb_disconnect(connection);
        return nullptr;
    }
    thread.connection = connection;
    thread.screen = screen;
    thread.made = true;
    thread.changed.notify_all();
    while (!thread.closing) {
        Deadline cutOff = ExtendDeadline(thread.deadline, kStuckCallGraceMs);
        if (thread.socket < 0 || CountMillisecondsLeft(cutOff) > 0) {
            WaitForChange(thread, lock, cutOff);
            continue;
        }
        // No call begins after the deadline: one under way began before.
        if (gInsideLibxcb.load()) {
            gCutOff.store(true);
            shutdown(thread.socket, SHUT_RDWR);
            thread.changed.wait(lock, [&] { return thread.closing; });
            break;
        }
        // Until the next run's deadline, or the end.
        thread.changed.wait(lock, [&] {
            return thread.closing ||
                   ExtendDeadline(thread.deadline, kStuckCallGraceMs).milliseconds !=
                       cutOff.milliseconds;
        });
    }
    return nullptr;
}

}  // namespace

xcb_connection_t* ConnectBefore(int& screen) {
    auto shared = std::make_shared<ConnectionThread>();
    shared->deadline = gDeadline;
    auto* argument = new std::shared_ptr<ConnectionThread>(shared);
    if (pthread_create(&gThreadId, nullptr, RunConnectionThread, argument) != 0) {
        delete argument;
        // No thread to be had: the connection is made here, unbounded.
        return libxcb.xcb_connect(nullptr, &screen);
    }
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->changed.wait_for(lock, std::chrono::milliseconds(CountMillisecondsLeft(gDeadline)),
                                  [&] { return shared->made; })) {
        shared->abandoned = true;
        lock.unlock();
        pthread_detach(gThreadId);
        gLate = true;
        return nullptr;
    }
    if (libxcb.xcb_connection_has_error(shared->connection) != 0) {
        // The thread waits for a change until the cut-off: told at once, it
        // ends at once, and so does a run on a display that is not there.
        shared->closing = true;
        shared->changed.notify_all();
        lock.unlock();
        pthread_join(gThreadId, nullptr);
    } else {
        shared->socket = libxcb.xcb_get_file_descriptor(shared->connection);
        gThread = shared;
    }
    screen = shared->screen;
    return shared->connection;
}

void WatchUntil(Deadline deadline) {
    if (gThread != nullptr) {
        std::lock_guard<std::mutex> lock(gThread->mutex);
        gThread->deadline = deadline;
        gThread->changed.notify_all();
    }
}

void EndConnectionThread() {
    if (gThread != nullptr) {
        {
            std::lock_guard<std::mutex> lock(gThread->mutex);
            gThread->closing = true;
            gThread->changed.notify_all();
        }
        pthread_join(gThreadId, nullptr);
        gThread.reset();
    }
}

}  // namespace X11Layer
