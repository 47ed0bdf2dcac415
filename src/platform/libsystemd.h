// libsystemd, opened when the KWin or the GNOME Shell layer is first
// tried, or when a run that no variable points at a desktop asks the
// user's service manager and logind: the functions of sd-bus that they
// call, as one table (see shared_library.h).
#pragma once

#include <systemd/sd-bus.h>

#include <string>

// The functions of libsystemd.so.0 that Quellmar calls, each member named
// and typed as the library's own. sd-bus.h spells some as macros over
// another function, which is the member: libsystemd.sd_bus_error_has_names
// (...) calls sd_bus_error_has_names_sentinel, as in C.
struct Libsystemd {
    decltype(&::sd_bus_add_object) sd_bus_add_object;
    decltype(&::sd_bus_call) sd_bus_call;
    decltype(&::sd_bus_call_method) sd_bus_call_method;
    decltype(&::sd_bus_call_method_async) sd_bus_call_method_async;
    decltype(&::sd_bus_error_free) sd_bus_error_free;
    decltype(&::sd_bus_error_has_name) sd_bus_error_has_name;
    decltype(&::sd_bus_error_has_names_sentinel) sd_bus_error_has_names_sentinel;
    decltype(&::sd_bus_error_is_set) sd_bus_error_is_set;
    decltype(&::sd_bus_error_set) sd_bus_error_set;
    decltype(&::sd_bus_flush) sd_bus_flush;
    decltype(&::sd_bus_flush_close_unref) sd_bus_flush_close_unref;
    decltype(&::sd_bus_get_property) sd_bus_get_property;
    decltype(&::sd_bus_get_property_strv) sd_bus_get_property_strv;
    decltype(&::sd_bus_get_property_trivial) sd_bus_get_property_trivial;
    decltype(&::sd_bus_get_unique_name) sd_bus_get_unique_name;
    decltype(&::sd_bus_message_append) sd_bus_message_append;
    decltype(&::sd_bus_message_enter_container) sd_bus_message_enter_container;
    decltype(&::sd_bus_message_exit_container) sd_bus_message_exit_container;
    decltype(&::sd_bus_message_get_errno) sd_bus_message_get_errno;
    decltype(&::sd_bus_message_get_error) sd_bus_message_get_error;
    decltype(&::sd_bus_message_get_sender) sd_bus_message_get_sender;
    decltype(&::sd_bus_message_get_type) sd_bus_message_get_type;
    decltype(&::sd_bus_message_is_method_call) sd_bus_message_is_method_call;
    decltype(&::sd_bus_message_new_method_call) sd_bus_message_new_method_call;
    decltype(&::sd_bus_message_read) sd_bus_message_read;
    decltype(&::sd_bus_message_read_basic) sd_bus_message_read_basic;
    decltype(&::sd_bus_message_ref) sd_bus_message_ref;
    decltype(&::sd_bus_message_set_auto_start) sd_bus_message_set_auto_start;
    decltype(&::sd_bus_message_skip) sd_bus_message_skip;
    decltype(&::sd_bus_message_unref) sd_bus_message_unref;
    decltype(&::sd_bus_new) sd_bus_new;
    decltype(&::sd_bus_open_system) sd_bus_open_system;
    decltype(&::sd_bus_open_user) sd_bus_open_user;
    decltype(&::sd_bus_process) sd_bus_process;
    decltype(&::sd_bus_reply_method_return) sd_bus_reply_method_return;
    decltype(&::sd_bus_set_address) sd_bus_set_address;
    decltype(&::sd_bus_set_bus_client) sd_bus_set_bus_client;
    decltype(&::sd_bus_set_method_call_timeout) sd_bus_set_method_call_timeout;
    decltype(&::sd_bus_slot_unref) sd_bus_slot_unref;
    decltype(&::sd_bus_start) sd_bus_start;
    decltype(&::sd_bus_wait) sd_bus_wait;
};

// Filled by LoadLibsystemd; empty until then.
extern Libsystemd libsystemd;

// Opens libsystemd.so.0 and fills `libsystemd`, the first time it is
// called; later calls give the first one's outcome. False, with `message`
// naming the library and what is wrong, when it cannot be loaded.
bool LoadLibsystemd(std::string& message);
