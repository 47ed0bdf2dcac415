# Native builds: the core against our own declarations of the window
# functions. Quellmar itself is the core, the chooser and every desktop
# layer whose library is found; it is built when at least one is.
quellmar_add_core(quellmar_core portable)
add_library(quellmar_core_portable ALIAS quellmar_core)

# The choice among the desktop layers, on its own so that the unit tests can
# drive it with fake layers.
add_library(quellmar_desktop_chooser STATIC src/platform/desktop_chooser.cpp)
target_include_directories(quellmar_desktop_chooser PUBLIC src/platform src/platform/portable)

# The window table of the layers that keep their windows in a list, which
# serves their captions.
add_library(quellmar_window_table STATIC src/platform/window_table.cpp)
target_include_directories(quellmar_window_table PUBLIC src/platform src/platform/portable)

# The one deadline of a run, its clock and its wait on a socket, which
# every layer waits by, on its own for the unit tests.
add_library(quellmar_deadline STATIC src/platform/deadline.cpp)
target_include_directories(quellmar_deadline PUBLIC src/platform)

# The search for the user's desktop session when no variable names one, on
# its own so that the unit tests can stage any tree of files for it.
add_library(quellmar_session_finder STATIC src/platform/session_finder.cpp)
target_include_directories(quellmar_session_finder PUBLIC src/platform)

# The shared libraries of the layers, opened at run time (dlopen), on its
# own so that the unit tests can drive it.
add_library(quellmar_shared_library STATIC src/platform/shared_library.cpp)
target_include_directories(quellmar_shared_library PUBLIC src/platform)

find_package(PkgConfig QUIET)

# The layers found, each as an object library, and the definitions that
# tell the chooser which are there. A layer is compiled against its
# library's headers but not linked with it: the library is opened when the
# layer is first tried, so that the binary starts without it.
set(QUELLMAR_LAYERS)

# Gives `target` the headers (and compile flags) of the pkg-config target
# `package`, without its libraries.
function(quellmar_use_headers target package)
  target_include_directories(${target} PUBLIC
                             $<TARGET_PROPERTY:${package},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${target} PUBLIC $<TARGET_PROPERTY:${package},INTERFACE_COMPILE_OPTIONS>)
endfunction()

if(PkgConfig_FOUND)
  pkg_check_modules(XCB QUIET IMPORTED_TARGET xcb)
endif()
if(XCB_FOUND)
  message(STATUS "Quellmar: X11 desktop (XCB ${XCB_VERSION})")
  add_library(quellmar_x11_desktop OBJECT
              src/platform/x11_desktop.cpp src/platform/x11_connection.cpp
              src/platform/x11_requests.cpp src/platform/x11_frames.cpp
              src/platform/x11_captions.cpp src/platform/x11_activation.cpp
              src/platform/libxcb.cpp)
  quellmar_use_headers(quellmar_x11_desktop PkgConfig::XCB)
  target_link_libraries(quellmar_x11_desktop PUBLIC quellmar_core quellmar_shared_library
                                                    quellmar_deadline)
  list(APPEND QUELLMAR_LAYERS x11)
else()
  message(STATUS "Quellmar: no XCB found; no X11 desktop")
endif()

# Wayland clients: the wlroots desktop and the test fixtures. The code of
# each protocol is generated from its description with wayland-scanner.
if(PkgConfig_FOUND)
  pkg_check_modules(WAYLAND_CLIENT QUIET IMPORTED_TARGET wayland-client)
  pkg_check_modules(WAYLAND_SCANNER QUIET wayland-scanner)
endif()
if(WAYLAND_CLIENT_FOUND AND WAYLAND_SCANNER_FOUND)
  pkg_get_variable(QUELLMAR_WAYLAND_SCANNER wayland-scanner wayland_scanner)
  pkg_get_variable(QUELLMAR_WAYLAND_DATA wayland-scanner pkgdatadir)
  enable_language(C)
endif()

# Adds the client header and code of the protocol described by `xml` to
# `target`; the header is <NAME-client-protocol.h>, NAME being the file's
# name without its extension. The code is C: the sanitizer presets name
# clang for C as well as C++, as one program can hold only one compiler's
# sanitizer runtimes.
# With SERVER, the header is the server side's,
# <NAME-server-protocol.h>, for a test compositor. With CODE_ONLY, only the
# code: the interface descriptions of a protocol whose header libwayland
# ships.
function(quellmar_add_wayland_protocol target xml)
  get_filename_component(name ${xml} NAME_WE)
  set(side client)
  if(ARGV2 STREQUAL "SERVER")
    set(side server)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols/${target})
  set(header ${dir}/${name}-${side}-protocol.h)
  set(code ${dir}/${name}-protocol.c)
  if(ARGV2 STREQUAL "CODE_ONLY")
    add_custom_command(OUTPUT ${code}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                       COMMAND ${QUELLMAR_WAYLAND_SCANNER} private-code ${xml} ${code}
                       DEPENDS ${xml} VERBATIM)
    target_sources(${target} PRIVATE ${code})
    return()
  endif()
  add_custom_command(OUTPUT ${header} ${code}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                     COMMAND ${QUELLMAR_WAYLAND_SCANNER} ${side}-header ${xml} ${header}
                     COMMAND ${QUELLMAR_WAYLAND_SCANNER} private-code ${xml} ${code}
                     DEPENDS ${xml} VERBATIM)
  target_sources(${target} PRIVATE ${header} ${code})
  target_include_directories(${target} PUBLIC ${dir})
endfunction()

# The layer's generated code refers to the core protocol's interface
# descriptions (wl_seat_interface, ...), which libwayland-client holds as
# data; the layer has its own, generated from libwayland's wayland.xml.
if(QUELLMAR_WAYLAND_SCANNER AND EXISTS ${QUELLMAR_WAYLAND_DATA}/wayland.xml)
  message(STATUS "Quellmar: wlroots desktop (wayland-client ${WAYLAND_CLIENT_VERSION})")
  add_library(quellmar_wlroots_desktop OBJECT src/platform/wlroots_desktop.cpp
                                              src/platform/libwayland_client.cpp)
  quellmar_add_wayland_protocol(quellmar_wlroots_desktop
                                ${PROJECT_SOURCE_DIR}/src/platform/wayland/wlr-foreign-toplevel.xml)
  quellmar_add_wayland_protocol(quellmar_wlroots_desktop ${QUELLMAR_WAYLAND_DATA}/wayland.xml
                                CODE_ONLY)
  quellmar_use_headers(quellmar_wlroots_desktop PkgConfig::WAYLAND_CLIENT)
  target_link_libraries(quellmar_wlroots_desktop PUBLIC quellmar_core quellmar_shared_library
                                                        quellmar_deadline quellmar_window_table)
  list(APPEND QUELLMAR_LAYERS wlroots)
else()
  message(STATUS "Quellmar: no wayland-client, wayland-scanner or wayland.xml found; no wlroots desktop")
endif()

# The socket exchange of the compositors that speak over a Unix socket of
# their own (sway, Hyprland), bounded by one deadline, on its own for the
# unit tests.
add_library(quellmar_ipc_socket STATIC src/platform/ipc_socket.cpp)
target_include_directories(quellmar_ipc_socket PUBLIC src/platform)
target_link_libraries(quellmar_ipc_socket PUBLIC quellmar_deadline)

# The JSON reader of the compositors that speak JSON over their own socket,
# and the readers of sway's IPC replies, on their own for the unit tests and
# the fuzzer, and the sway desktop, which needs nothing but sockets.
add_library(quellmar_json_reader STATIC src/platform/json_reader.cpp)
target_include_directories(quellmar_json_reader PUBLIC src/platform)
add_library(quellmar_sway_tree STATIC src/platform/sway_tree.cpp)
target_link_libraries(quellmar_sway_tree PUBLIC quellmar_json_reader)
message(STATUS "Quellmar: sway desktop (its IPC socket)")
add_library(quellmar_sway_desktop OBJECT src/platform/sway_desktop.cpp)
target_link_libraries(quellmar_sway_desktop PUBLIC quellmar_core quellmar_sway_tree
                                                   quellmar_ipc_socket quellmar_window_table)
list(APPEND QUELLMAR_LAYERS sway)

# The reader of Hyprland's window list, on its own for the unit tests and
# the fuzzer, and the Hyprland desktop, which needs nothing but sockets.
add_library(quellmar_hyprland_clients STATIC src/platform/hyprland_clients.cpp)
target_link_libraries(quellmar_hyprland_clients PUBLIC quellmar_json_reader)
message(STATUS "Quellmar: Hyprland desktop (its IPC socket)")
add_library(quellmar_hyprland_desktop OBJECT src/platform/hyprland_desktop.cpp)
target_link_libraries(quellmar_hyprland_desktop PUBLIC quellmar_core quellmar_hyprland_clients
                                                       quellmar_ipc_socket quellmar_window_table)
list(APPEND QUELLMAR_LAYERS hyprland)

# The run of KWin's window script apart from the bus, on its own so that the
# unit tests can play KWin. The script is a file of the repository, embedded
# as a byte array.
set(QUELLMAR_KWIN_SCRIPT ${PROJECT_SOURCE_DIR}/src/platform/kwin_window_script.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUELLMAR_KWIN_SCRIPT})
file(READ ${QUELLMAR_KWIN_SCRIPT} QUELLMAR_KWIN_SCRIPT_HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " QUELLMAR_KWIN_SCRIPT_BYTES
       "${QUELLMAR_KWIN_SCRIPT_HEX}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kwin_window_script_text.h
     CONTENT "// Generated from src/platform/kwin_window_script.js.\n#pragma once\n\nconst char kKWinWindowScript[] = {${QUELLMAR_KWIN_SCRIPT_BYTES}0};\n")
# The readers of what KWin and the script send, which the bus code and the
# run both call, on their own for the unit tests and the fuzzer.
add_library(quellmar_kwin_replies STATIC src/platform/kwin_replies.cpp)
target_link_libraries(quellmar_kwin_replies PUBLIC quellmar_json_reader)
add_library(quellmar_kwin_script STATIC src/platform/kwin_script.cpp)
target_include_directories(quellmar_kwin_script PUBLIC src/platform src/platform/portable
                                                PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(quellmar_kwin_script PUBLIC quellmar_kwin_replies quellmar_deadline
                                                  quellmar_window_table)

if(PkgConfig_FOUND)
  pkg_check_modules(SYSTEMD QUIET IMPORTED_TARGET libsystemd)
endif()
if(SYSTEMD_FOUND)
  message(STATUS "Quellmar: KWin desktop (sd-bus of libsystemd ${SYSTEMD_VERSION})")
  # One table of libsystemd serves both layers.
  add_library(quellmar_libsystemd STATIC src/platform/libsystemd.cpp)
  quellmar_use_headers(quellmar_libsystemd PkgConfig::SYSTEMD)
  target_link_libraries(quellmar_libsystemd PUBLIC quellmar_shared_library)
  add_library(quellmar_kwin_desktop OBJECT src/platform/kwin_desktop.cpp)
  target_link_libraries(quellmar_kwin_desktop PUBLIC quellmar_core quellmar_kwin_script
                                                     quellmar_libsystemd)
  list(APPEND QUELLMAR_LAYERS kwin)
  # The search's questions to the user's service manager and to logind.
  add_library(quellmar_session_bus OBJECT src/platform/session_bus.cpp)
  target_link_libraries(quellmar_session_bus PUBLIC quellmar_libsystemd quellmar_deadline)
  message(STATUS "Quellmar: GNOME Shell desktop (sd-bus of libsystemd ${SYSTEMD_VERSION})")
  # The two forms of the shell extension: each one's UUID and the major
  # versions of GNOME Shell its metadata names. The GNOME layer names the
  # UUID that the running shell loads.
  set(QUELLMAR_GNOME_UUID_43 quellmar@quellmar.dev)
  set(QUELLMAR_GNOME_SHELL_VERSIONS_43 43 44)
  set(QUELLMAR_GNOME_UUID_45 quellmar-45@quellmar.dev)
  set(QUELLMAR_GNOME_SHELL_VERSIONS_45 45 46 47 48 49 50 51)
  # Which line to print when the extension does not answer, apart from the
  # bus, so that the unit tests can go through every case.
  add_library(quellmar_gnome_advice STATIC src/platform/gnome_extension_advice.cpp)
  target_include_directories(quellmar_gnome_advice PUBLIC src/platform)
  target_compile_definitions(quellmar_gnome_advice PRIVATE
      QUELLMAR_GNOME_UUID_43="${QUELLMAR_GNOME_UUID_43}"
      QUELLMAR_GNOME_UUID_45="${QUELLMAR_GNOME_UUID_45}")
  add_library(quellmar_gnome_desktop OBJECT src/platform/gnome_desktop.cpp)
  target_link_libraries(quellmar_gnome_desktop PUBLIC quellmar_core quellmar_gnome_advice
                                                      quellmar_libsystemd quellmar_deadline
                                                      quellmar_window_table)
  list(APPEND QUELLMAR_LAYERS gnome)
  # The shell extension it talks to, built and installed with it.
  include(GNUInstallDirs)
  add_subdirectory(extensions/gnome-shell)
else()
  message(STATUS "Quellmar: no libsystemd found; no KWin or GNOME Shell desktop")
endif()

if(NOT QUELLMAR_LAYERS)
  message(STATUS "Quellmar: no desktop layer found; building the unit tests only")
  return()
endif()

add_executable(Quellmar src/main.cpp src/platform/linux_desktop.cpp src/platform/found_session.cpp)
target_link_libraries(Quellmar PRIVATE quellmar_core quellmar_desktop_chooser
                                       quellmar_session_finder)
if(TARGET quellmar_session_bus)
  target_compile_definitions(Quellmar PRIVATE QUELLMAR_WITH_SESSION_BUS=1)
  target_link_libraries(Quellmar PRIVATE quellmar_session_bus)
endif()
foreach(layer ${QUELLMAR_LAYERS})
  string(TOUPPER ${layer} LAYER)
  target_compile_definitions(Quellmar PRIVATE QUELLMAR_WITH_${LAYER}=1)
  target_link_libraries(Quellmar PRIVATE quellmar_${layer}_desktop)
endforeach()
set_target_properties(Quellmar PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Hardening of the binary: position independent, with the relocations
# read-only after start-up, stack canaries and checked string and memory
# functions. The core, the chooser and the layers are compiled into the
# binary, so they get the same. _FORTIFY_SOURCE takes effect only in
# optimised builds.
set(QUELLMAR_HARDENED Quellmar quellmar_core quellmar_desktop_chooser quellmar_window_table
    quellmar_deadline quellmar_session_finder quellmar_kwin_replies quellmar_kwin_script
    quellmar_shared_library quellmar_json_reader quellmar_sway_tree quellmar_ipc_socket
    quellmar_hyprland_clients)
if(TARGET quellmar_libsystemd)
  list(APPEND QUELLMAR_HARDENED quellmar_libsystemd quellmar_session_bus)
endif()
if(TARGET quellmar_gnome_advice)
  list(APPEND QUELLMAR_HARDENED quellmar_gnome_advice)
endif()
foreach(layer ${QUELLMAR_LAYERS})
  list(APPEND QUELLMAR_HARDENED quellmar_${layer}_desktop)
endforeach()
set_target_properties(${QUELLMAR_HARDENED} PROPERTIES POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
foreach(target ${QUELLMAR_HARDENED})
  target_compile_options(${target} PRIVATE -fstack-protector-strong
                         $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
endforeach()
target_link_options(Quellmar PRIVATE -Wl,-z,relro,-z,now)

# The C++ runtime linked in: loading libstdc++ at each start costs about a
# millisecond, as long as a search among a thousand Wayland windows takes.
# The sanitizer builds keep it shared, as their runtimes replace parts of it.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  target_link_options(Quellmar PRIVATE -static-libstdc++ -static-libgcc)
endif()
