# Runs in CPack after the install step, before the package is built: adds the
# files that only the Debian package carries to its staged tree.
set(_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(_doc "${_root}/usr/share/doc/seedwell")
file(MAKE_DIRECTORY "${_doc}" "${_root}/usr/share/lintian/overrides")

file(COPY_FILE "${CPACK_SEEDWELL_DEBIAN_DIR}/copyright" "${_doc}/copyright")
file(COPY_FILE "${CPACK_SEEDWELL_DEBIAN_DIR}/lintian-overrides"
     "${_root}/usr/share/lintian/overrides/seedwell")
execute_process(
  COMMAND gzip -9nc "${CPACK_SEEDWELL_DEBIAN_DIR}/changelog"
  OUTPUT_FILE "${_doc}/changelog.gz"
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "could not compress the changelog")
endif()
file(CHMOD "${_doc}/copyright" "${_doc}/changelog.gz"
     "${_root}/usr/share/lintian/overrides/seedwell"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
