# SPDX-License-Identifier: ISC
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

# The symbols file lists what each library exports, so that a package built
# against one depends on the version that introduced the calls it uses.
file(GLOB _libraries LIST_DIRECTORIES false
     "${_root}/usr/lib/*/lib*.so.*.*.*")
set(_symbols "")
foreach(_library IN LISTS _libraries)
  execute_process(COMMAND readelf -d -W "${_library}"
                  OUTPUT_VARIABLE _dynamic RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
    message(FATAL_ERROR "no soname in ${_library}")
  endif()
  string(APPEND _symbols "${CMAKE_MATCH_1} ${CPACK_PACKAGE_NAME} #MINVER#\n"
                         "* Build-Depends-Package: ${CPACK_PACKAGE_NAME}\n")
  execute_process(COMMAND readelf --dyn-syms -W "${_library}"
                  OUTPUT_VARIABLE _table RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot read the symbols of ${_library}")
  endif()
  string(REPLACE "\n" ";" _rows "${_table}")
  set(_names "")
  foreach(_row IN LISTS _rows)
    # Num: Value Size Type Bind Vis Ndx Name: the defined functions and data.
    if(_row MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +(FUNC|OBJECT) +(GLOBAL|WEAK) +[A-Z]+ +[0-9]+ +([^ @]+)$")
      list(APPEND _names "${CMAKE_MATCH_3}")
    endif()
  endforeach()
  list(SORT _names)
  foreach(_name IN LISTS _names)
    string(APPEND _symbols " ${_name}@Base ${CPACK_PACKAGE_VERSION}\n")
  endforeach()
endforeach()
file(WRITE "${CPACK_SEEDWELL_SYMBOLS_FILE}" "${_symbols}")
