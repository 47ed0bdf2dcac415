# What the toolchains of the ARM Linux builds share; each names, before
# including this file, its processor, its compilers' QUELLMAR_CROSS_TRIPLET
# and QUELLMAR_DEBIAN_ARCHITECTURE (the Architecture of its .deb).
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${QUELLMAR_CROSS_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${QUELLMAR_CROSS_TRIPLET}-gcc REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${QUELLMAR_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The binary only opens libxcb, libwayland-client and libsystemd, so the
# layers need their headers and not their libraries: the host's headers
# serve, as the protocols they describe are the same bytes on every
# architecture. They are searched after the cross C library's, which must
# win over the host's own C headers in the same directory.
set(CMAKE_C_FLAGS_INIT "-idirafter /usr/include")
set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include")

# Test programs run under qemu-user with the libraries of the root, which
# the tests that need it build first (their fixture debian_root_NAME): the
# Debian root of scripts/with-debian-root that holds that architecture's
# libraries of this machine's release, whose cross C library the build
# links against and an older release's could not run.
get_filename_component(QUELLMAR_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/../scripts ABSOLUTE)
execute_process(COMMAND ${QUELLMAR_SCRIPTS}/with-debian-root release
                OUTPUT_VARIABLE QUELLMAR_TARGET_RELEASE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(QUELLMAR_TARGET_ROOT ${QUELLMAR_TARGET_RELEASE}-${QUELLMAR_DEBIAN_ARCHITECTURE})
execute_process(COMMAND ${QUELLMAR_SCRIPTS}/with-debian-root where ${QUELLMAR_TARGET_ROOT}
                OUTPUT_VARIABLE QUELLMAR_TARGET_ROOT_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELLMAR_SCRIPTS}/qemu-exec ${QUELLMAR_TARGET_ROOT_DIR})
