# Run by cpack on the staged files of each Linux package before it is
# built. Directories get the usual modes whatever the umask of the build.
# For the .deb it also compresses the manual page and adds Debian's
# changelog, both with gzip -9n (best compression, no name or time stamp),
# and strips the binary the way Debian does.
file(CHMOD_RECURSE ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(QUELLMAR_GZIP gzip REQUIRED)
set(staged ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})

execute_process(COMMAND ${QUELLMAR_GZIP} -9nf ${staged}/${CPACK_QUELLMAR_MAN_PAGE}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${QUELLMAR_GZIP} -9nc ${CPACK_QUELLMAR_DEBIAN_CHANGELOG}
                OUTPUT_FILE ${staged}/${CPACK_QUELLMAR_DOCDIR}/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD ${staged}/${CPACK_QUELLMAR_DOCDIR}/changelog.gz
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# cpack has stripped the binary; Debian also drops the sections no program
# reads.
execute_process(COMMAND ${CPACK_QUELLMAR_STRIP} --remove-section=.comment --remove-section=.note
                        ${staged}/${CPACK_QUELLMAR_BINARY}
                COMMAND_ERROR_IS_FATAL ANY)
