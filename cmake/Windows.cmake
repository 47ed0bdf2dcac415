# Quellmar.exe: the core against USER32, a static C++ runtime (so that the
# only DLLs loaded are the system's own: KERNEL32, USER32, msvcrt), ASLR
# and DEP kept, optimised for size and stripped in release builds.
enable_language(RC)

quellmar_add_core(quellmar_core windows)
target_compile_definitions(quellmar_core PUBLIC WIN32_LEAN_AND_MEAN)

add_executable(Quellmar src/main.cpp src/platform/win32_desktop.cpp res/Quellmar.rc)
# windres reports no dependencies: the files the resource script embeds
# (the application manifest sets the process's code page to UTF-8).
set_source_files_properties(res/Quellmar.rc PROPERTIES OBJECT_DEPENDS
    "${PROJECT_SOURCE_DIR}/res/Quellmar.ico;${PROJECT_SOURCE_DIR}/res/Quellmar.manifest")
target_link_libraries(Quellmar PRIVATE quellmar_core user32)
target_link_options(Quellmar PRIVATE
    -static
    -Wl,--dynamicbase
    -Wl,--high-entropy-va
    -Wl,--nxcompat
    $<$<CONFIG:Release,MinSizeRel>:-s>)
target_compile_options(quellmar_core PRIVATE $<$<CONFIG:Release,MinSizeRel>:-Os>)
target_compile_options(Quellmar PRIVATE $<$<CONFIG:Release,MinSizeRel>:-Os>)
set_target_properties(Quellmar PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The same core against our own declarations, for the unit tests that run on
# the in-memory desktop under Wine.
quellmar_add_core(quellmar_core_portable portable)
