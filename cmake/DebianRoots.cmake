# Tests on the desktops of newer Debian releases, which run from the roots
# of scripts/with-debian-root. Each root is built, or found in its cache, by
# a test of its own, debian_root_NAME, that every test on it requires. Without
# root privileges these tests are skipped (status 77). All of them carry the
# label debian_root, by which a preset leaves them out.
set(QUELLMAR_WITH_DEBIAN_ROOT ${PROJECT_SOURCE_DIR}/scripts/with-debian-root)

# Adds test NAME, which runs the command of the remaining arguments on root
# ROOT.
function(quellmar_add_debian_root_test name root)
  get_property(roots GLOBAL PROPERTY QUELLMAR_DEBIAN_ROOTS)
  if(NOT root IN_LIST roots)
    set_property(GLOBAL APPEND PROPERTY QUELLMAR_DEBIAN_ROOTS ${root})
    add_test(NAME debian_root_${root} COMMAND ${QUELLMAR_WITH_DEBIAN_ROOT} build ${root})
    # A first build downloads and unpacks several hundred megabytes.
    set_tests_properties(debian_root_${root} PROPERTIES FIXTURES_SETUP debian_root_${root}
                         TIMEOUT 1200 SKIP_RETURN_CODE 77 LABELS debian_root)
  endif()
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED debian_root_${root}
                       SKIP_RETURN_CODE 77 LABELS debian_root)
endfunction()
