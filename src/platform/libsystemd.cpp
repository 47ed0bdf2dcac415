// The table of libsystemd.so.0, looked up once for all its callers.
#include "libsystemd.h"

#include <iterator>

#include "shared_library.h"

// Holds the one table of sd-bus function pointers through which the program calls libsystemd, so
// the binary need not link against it. The list below pairs each exported name with the table
// member that receives its address, and the library record joins that list to the file name to
// open. LoadLibsystemd hands the record to the shared loader. Callers must see it return true
// before they call through a member, since the members start out null.
Libsystemd libsystemd = {};

namespace {

// The compiler can't check a string against the member beside it: a mismatched pair would put one
// function's address behind another's type. A member left out here would stay null. The strings
// must be exported symbols, hence sd_bus_error_has_names_sentinel and not the macro
// sd_bus_error_has_names.
const LibraryFunction kFunctions[] = {
    {"sd_bus_add_object", &libsystemd.sd_bus_add_object},
    {"sd_bus_call", &libsystemd.sd_bus_call},
    {"sd_bus_call_method", &libsystemd.sd_bus_call_method},
    {"sd_bus_call_method_async", &libsystemd.sd_bus_call_method_async},
    {"sd_bus_error_free", &libsystemd.sd_bus_error_free},
    {"sd_bus_error_has_name", &libsystemd.sd_bus_error_has_name},
    {"sd_bus_error_has_names_sentinel", &libsystemd.sd_bus_error_has_names_sentinel},
    {"sd_bus_error_is_set", &libsystemd.sd_bus_error_is_set},
    {"sd_bus_error_set", &libsystemd.sd_bus_error_set},
    {"sd_bus_flush", &libsystemd.sd_bus_flush},
    {"sd_bus_flush_close_unref", &libsystemd.sd_bus_flush_close_unref},
    {"sd_bus_get_property", &libsystemd.sd_bus_get_property},
    {"sd_bus_get_property_strv", &libsystemd.sd_bus_get_property_strv},
    {"sd_bus_get_property_trivial", &libsystemd.sd_bus_get_property_trivial},
    {"sd_bus_get_unique_name", &libsystemd.sd_bus_get_unique_name},
    {"sd_bus_message_append", &libsystemd.sd_bus_message_append},
    {"sd_bus_message_enter_container", &libsystemd.sd_bus_message_enter_container},
    {"sd_bus_message_exit_container", &libsystemd.sd_bus_message_exit_container},
    {"sd_bus_message_get_errno", &libsystemd.sd_bus_message_get_errno},
    {"sd_bus_message_get_error", &libsystemd.sd_bus_message_get_error},
    {"sd_bus_message_get_sender", &libsystemd.sd_bus_message_get_sender},
    {"sd_bus_message_get_type", &libsystemd.sd_bus_message_get_type},
    {"sd_bus_message_is_method_call", &libsystemd.sd_bus_message_is_method_call},
    {"sd_bus_message_new_method_call", &libsystemd.sd_bus_message_new_method_call},
    {"sd_bus_message_read", &libsystemd.sd_bus_message_read},
    {"sd_bus_message_read_basic", &libsystemd.sd_bus_message_read_basic},
    {"sd_bus_message_ref", &libsystemd.sd_bus_message_ref},
    {"sd_bus_message_set_auto_start", &libsystemd.sd_bus_message_set_auto_start},
    {"sd_bus_message_skip", &libsystemd.sd_bus_message_skip},
    {"sd_bus_message_unref", &libsystemd.sd_bus_message_unref},
    {"sd_bus_new", &libsystemd.sd_bus_new},
    {"sd_bus_open_system", &libsystemd.sd_bus_open_system},
    {"sd_bus_open_user", &libsystemd.sd_bus_open_user},
    {"sd_bus_process", &libsystemd.sd_bus_process},
    {"sd_bus_reply_method_return", &libsystemd.sd_bus_reply_method_return},
    {"sd_bus_set_address", &libsystemd.sd_bus_set_address},
    {"sd_bus_set_bus_client", &libsystemd.sd_bus_set_bus_client},
    {"sd_bus_set_method_call_timeout", &libsystemd.sd_bus_set_method_call_timeout},
    {"sd_bus_slot_unref", &libsystemd.sd_bus_slot_unref},
    {"sd_bus_start", &libsystemd.sd_bus_start},
    {"sd_bus_wait", &libsystemd.sd_bus_wait},
};

// std::size takes the count from the array, so a new row needs no change here.
SharedLibrary gLibrary = {"libsystemd.so.0", kFunctions, std::size(kFunctions), false, false, {}};

}  // namespace

// Each call passes the same static record, never a fresh one, which lets later calls repeat the
// first outcome.
bool LoadLibsystemd(std::string& message) {
    return LoadSharedLibrary(gLibrary, message);
}
