# Native builds: the core against our own declarations of the window
# functions; Quellmar itself links the X11 desktop, when XCB is found.
quellmar_add_core(quellmar_core portable)
add_library(quellmar_core_portable ALIAS quellmar_core)

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(XCB QUIET IMPORTED_TARGET xcb)
endif()
if(XCB_FOUND)
  message(STATUS "Quellmar: X11 desktop (XCB ${XCB_VERSION})")
  add_executable(Quellmar src/main.cpp src/platform/x11_desktop.cpp)
  target_link_libraries(Quellmar PRIVATE quellmar_core PkgConfig::XCB)
  set_target_properties(Quellmar PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  # Hardening of the binary: position independent, with the relocations
  # read-only after start-up, stack canaries and checked string and memory
  # functions. The core is compiled into the binary, so it gets the same.
  # _FORTIFY_SOURCE takes effect only in optimised builds.
  set_target_properties(Quellmar quellmar_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  foreach(target Quellmar quellmar_core)
    target_compile_options(${target} PRIVATE -fstack-protector-strong
                           $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  endforeach()
  target_link_options(Quellmar PRIVATE -Wl,-z,relro,-z,now)
else()
  message(STATUS "Quellmar: no XCB found; building the unit tests only")
endif()
