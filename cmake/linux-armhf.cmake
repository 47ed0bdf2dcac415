# Cross-compiling the Linux binary for 32-bit ARM with hardware floating
# point (Debian's armhf: ARMv7, Thumb-2, VFPv3-D16) with Debian's
# g++-arm-linux-gnueabihf; its tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QUELLMAR_CROSS_TRIPLET arm-linux-gnueabihf)
set(QUELLMAR_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
