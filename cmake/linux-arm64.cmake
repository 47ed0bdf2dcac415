# Cross-compiling the Linux binary for 64-bit ARM (Debian's arm64) with
# Debian's g++-aarch64-linux-gnu; its tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUELLMAR_CROSS_TRIPLET aarch64-linux-gnu)
set(QUELLMAR_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
