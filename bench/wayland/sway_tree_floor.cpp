// The floor of a search on sway through its IPC: connects to SWAYSOCK, asks
// for the tree and reads the whole reply, and does nothing with it. Exits 0
// when the tree arrived, 1 when it did not.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool ReadExactly(int socket, char* into, std::size_t size) {
    while (size > 0) {
        ssize_t got = read(socket, into, size);
        if (got <= 0) {
            return false;
        }
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

int main() {
    const char* path = std::getenv("SWAYSOCK");
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) {
        return 1;
    }
    std::strcpy(address.sun_path, path);
    int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (socket < 0 || connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return 1;
    }
    // "i3-ipc", the payload's length (none) and the type (get_tree, 4).
    char request[14] = {'i', '3', '-', 'i', 'p', 'c'};
    std::uint32_t header[2] = {0, 4};
    std::memcpy(request + 6, header, sizeof header);
    if (write(socket, request, sizeof request) != static_cast<ssize_t>(sizeof request)) {
        return 1;
    }
    char reply[14];
    if (!ReadExactly(socket, reply, sizeof reply)) {
        return 1;
    }
    std::memcpy(header, reply + 6, sizeof header);
    std::string tree(header[0], '\0');
    if (!ReadExactly(socket, &tree[0], tree.size())) {
        return 1;
    }
    close(socket);
    return tree.empty() ? 1 : 0;
}
