// The floor of a search on Hyprland through its IPC: connects to the
// instance's socket, asks for the window list (j/clients) and reads the
// whole reply, and does nothing with it. Exits 0 when a list arrived, 1
// when it did not.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* instance = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
    if (runtime == nullptr || instance == nullptr) {
        return 1;
    }
    std::string path = std::string(runtime) + "/hypr/" + instance + "/.socket.sock";
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return 1;
    }
    std::strcpy(address.sun_path, path.c_str());
    int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (socket < 0 || connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return 1;
    }
    const char request[] = "j/clients";
    if (write(socket, request, sizeof request - 1) != static_cast<ssize_t>(sizeof request - 1)) {
        return 1;
    }
    // Hyprland ends the connection after its reply.
    std::string reply;
    char buffer[65536];
    ssize_t got;
    while ((got = read(socket, buffer, sizeof buffer)) > 0) {
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    close(socket);
    return got == 0 && reply.compare(0, 1, "[") == 0 ? 0 : 1;
}
