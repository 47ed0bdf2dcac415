# Native builds: the core against our own declarations of the window
# functions; Quellmar itself links the X11 desktop, when XCB is found.
quellmar_add_core(quellmar_core portable)
add_library(quellmar_core_portable ALIAS quellmar_core)

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(XCB QUIET IMPORTED_TARGET xcb)
endif()
if(XCB_FOUND AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/x11_desktop.cpp)
  message(STATUS "Quellmar: X11 desktop (XCB ${XCB_VERSION})")
  add_executable(Quellmar src/main.cpp src/platform/x11_desktop.cpp)
  target_link_libraries(Quellmar PRIVATE quellmar_core PkgConfig::XCB)
  set_target_properties(Quellmar PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
else()
  message(STATUS "Quellmar: no XCB found; building the unit tests only")
endif()
