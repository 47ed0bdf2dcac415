// The floor of a search on GNOME Shell: one call to the listing method of
// Quellmar's shell extension, with every entry of the reply read, and
// nothing else. Connects to the session bus of DBUS_SESSION_BUS_ADDRESS.
//   list_windows_floor [--print]
// prints, with --print, one line per window: its id and its title. Exits 1
// when the extension does not answer or its reply cannot be read.
#include <systemd/sd-bus.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    bool print = argc > 1 && std::strcmp(argv[1], "--print") == 0;
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        std::fputs("list_windows_floor: no session bus\n", stderr);
        return 1;
    }
    sd_bus_error error = {};
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(bus, "org.gnome.Shell", "/dev/quellmar/Windows",
                                    "dev.quellmar.Windows", "ListWindows", &error, &reply, "");
    if (result < 0) {
        const char* why = error.message != nullptr      ? error.message
                          : sd_bus_error_is_set(&error) ? error.name
                                                        : std::strerror(-result);
        std::fprintf(stderr, "list_windows_floor: %s\n", why);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
        return 1;
    }
    result = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ts)");
    while (result > 0) {
        std::uint64_t id = 0;
        const char* title = nullptr;
        result = sd_bus_message_read(reply, "(ts)", &id, &title);
        if (result > 0) {
            if (print) {
                std::printf("%" PRIu64 " %s\n", id, title);
            }
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return result < 0 ? 1 : 0;
}
