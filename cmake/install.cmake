# SPDX-License-Identifier: ISC
# Installation in the layout of cmake/layout.cmake, which the build tree
# already has: installed programs find the libraries through a path
# relative to their own place, so a prefix can be moved or unpacked
# anywhere.
include(CMakePackageConfigHelpers)

set(_seedwell_lib_permissions
    OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The stand-in has no development files: programs build against WARDLEX,
# and the linker reaches libos2emu through libwardlex's own dependency.
install(TARGETS os2emu
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          PERMISSIONS ${_seedwell_lib_permissions}
          NAMELINK_SKIP)

seedwell_library_search_path(wardlex)
install(TARGETS wardlex
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          PERMISSIONS ${_seedwell_lib_permissions})
install(FILES ${PROJECT_SOURCE_DIR}/wardlex/include/wardlex.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# pkg-config: the file names the prefix that the tree is installed to,
# which is known only at install time (--prefix may differ from the
# configured one).
install(CODE "set(_wardlex_pc_in \"${CMAKE_CURRENT_LIST_DIR}/wardlex.pc.in\")
set(_wardlex_pc_out \"${PROJECT_BINARY_DIR}/pkgconfig/wardlex.pc\")
set(_wardlex_pc_dest \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
set(WARDLEX_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
set(WARDLEX_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(WARDLEX_VERSION \"${PROJECT_VERSION}\")")
install(CODE [[
  set(WARDLEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  foreach(_dir WARDLEX_PC_LIBDIR WARDLEX_PC_INCLUDEDIR)
    if(NOT IS_ABSOLUTE "${${_dir}}")
      set(${_dir} "\${prefix}/${${_dir}}")
    endif()
  endforeach()
  configure_file("${_wardlex_pc_in}" "${_wardlex_pc_out}" @ONLY)
  if(NOT IS_ABSOLUTE "${_wardlex_pc_dest}")
    set(_wardlex_pc_dest "${CMAKE_INSTALL_PREFIX}/${_wardlex_pc_dest}")
  endif()
  file(INSTALL DESTINATION "${_wardlex_pc_dest}" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${_wardlex_pc_out}")
]])

# CMake package: find_package(wardlex) gives the imported target
# wardlex::wardlex. The files are written by hand rather than exported from
# the targets, because the stand-in that the library loads has no
# development link to export. The version file accepts every ABI, so that
# the package file itself can tell a consumer of another ABI what to change
# instead of CMake's "not found".
set(WARDLEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/wardlex)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/wardlexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/wardlexConfig.cmake
  INSTALL_DESTINATION ${WARDLEX_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/wardlexConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion
  ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/cmake/wardlexConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/wardlexConfigVersion.cmake
        DESTINATION ${WARDLEX_CMAKE_DIR})
# A project of another ABI searches lib/cmake but not lib/i386-linux-gnu:
# an entry there hands it to the package file, which says what to change.
if(NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  file(RELATIVE_PATH _wardlex_entry_to_package
       "/lib/cmake/wardlex" "/${WARDLEX_CMAKE_DIR}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/cmake/entry/wardlexConfig.cmake
       CONTENT "# SPDX-License-Identifier: ISC
# WARDLEX is built for i386 only: its package file lies in the i386
# multiarch directory and refuses another ABI with a message.
include(\"\${CMAKE_CURRENT_LIST_DIR}/${_wardlex_entry_to_package}/wardlexConfig.cmake\")
" @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/entry/wardlexConfig.cmake
                ${PROJECT_BINARY_DIR}/cmake/wardlexConfigVersion.cmake
          DESTINATION lib/cmake/wardlex)
endif()

# seedwell-check joins seedwell where the tree builds it.
set(_seedwell_programs seedwell)
if(TARGET seedwell-check)
  list(APPEND _seedwell_programs seedwell-check)
endif()
install(TARGETS ${_seedwell_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The default command file is a configuration file: an installation keeps
# the one that is there, which its administrator may have edited. Where the
# system directory lies is decided at install time, so that --prefix and
# DESTDIR are honoured as for every other file (a prefix of / or /usr puts
# it in /etc). Which file is installed can be chosen: the Debian package
# installs its fixed list for Debian's paths.
set(SEEDWELL_INSTALL_COMMANDS "${SEEDWELL_DEFAULT_COMMANDS}" CACHE FILEPATH
    "The command file that the installation puts in <sysconfdir>/zel (default: the one staged for the build host)")
install(CODE "set(_seedwell_cmds_source \"${SEEDWELL_INSTALL_COMMANDS}\")
set(_seedwell_sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")")
install(CODE [[
  if(NOT IS_ABSOLUTE "${_seedwell_sysconfdir}")
    if(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
      set(_seedwell_sysconfdir "/${_seedwell_sysconfdir}")
    else()
      set(_seedwell_sysconfdir "${CMAKE_INSTALL_PREFIX}/${_seedwell_sysconfdir}")
    endif()
  endif()
  if(NOT EXISTS "${_seedwell_cmds_source}")
    message(FATAL_ERROR "Command file ${_seedwell_cmds_source} is missing: build the project first")
  endif()
  set(_seedwell_cmds "$ENV{DESTDIR}${_seedwell_sysconfdir}/zel/zel_prng_cmds")
  if(EXISTS "${_seedwell_cmds}" OR IS_SYMLINK "${_seedwell_cmds}")
    message(STATUS "Keeping: ${_seedwell_cmds}")
  else()
    file(INSTALL DESTINATION "${_seedwell_sysconfdir}/zel" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         FILES "${_seedwell_cmds_source}")
  endif()
]])

# Manual pages, compressed as the manual reader and Debian expect;
# seedwell-check(1) where the tree has it.
find_program(SEEDWELL_GZIP gzip REQUIRED)
set(_seedwell_page_names seedwell.1 zel_prng_cmds.5 wardlex.3 seedwell-provider.7)
if(EXISTS ${PROJECT_SOURCE_DIR}/man/seedwell-check.1)
  list(APPEND _seedwell_page_names seedwell-check.1)
endif()
foreach(_seedwell_page IN LISTS _seedwell_page_names)
  set(_seedwell_page_source ${PROJECT_SOURCE_DIR}/man/${_seedwell_page})
  string(REGEX REPLACE ".*\\." "" _seedwell_section "${_seedwell_page}")
  set(_seedwell_page_out ${PROJECT_BINARY_DIR}/man/${_seedwell_page}.gz)
  add_custom_command(OUTPUT ${_seedwell_page_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${SEEDWELL_GZIP}
            ${_seedwell_page_source} ${_seedwell_page_out}
    DEPENDS ${_seedwell_page_source}
    VERBATIM)
  list(APPEND _seedwell_pages ${_seedwell_page_out})
  install(FILES ${_seedwell_page_out}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_seedwell_section})
endforeach()
add_custom_target(manpages ALL DEPENDS ${_seedwell_pages})

# Every call of WARDLEX has its name in the manual: man DosUserQuery shows
# wardlex(3). The calls are the names that the version script exports.
set(_wardlex_map ${PROJECT_SOURCE_DIR}/wardlex/wardlex.map)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_wardlex_map})
file(STRINGS ${_wardlex_map} _wardlex_calls REGEX "^[ \t]*[A-Za-z_][A-Za-z0-9_]*;$")
list(TRANSFORM _wardlex_calls REPLACE "^[ \t]*([A-Za-z0-9_]+);$" "\\1")
install(CODE "set(_wardlex_man3 \"${CMAKE_INSTALL_MANDIR}/man3\")
set(_wardlex_calls \"${_wardlex_calls}\")")
install(CODE [[
  if(NOT IS_ABSOLUTE "${_wardlex_man3}")
    set(_wardlex_man3 "${CMAKE_INSTALL_PREFIX}/${_wardlex_man3}")
  endif()
  foreach(_call IN LISTS _wardlex_calls)
    set(_link "${_wardlex_man3}/${_call}.3.gz")
    message(STATUS "Installing: $ENV{DESTDIR}${_link}")
    file(CREATE_LINK wardlex.3.gz "$ENV{DESTDIR}${_link}" SYMBOLIC)
    # The manifest names every file without DESTDIR.
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_link}")
  endforeach()
]])

# Without search paths in the installation: every ELF file installed so far
# loses its path, whichever folder installed it. The build tree keeps its
# own.
if(NOT SEEDWELL_INSTALL_RPATH)
  install(CODE [[
    # The manifest names the files without DESTDIR.
    foreach(_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      set(_file "$ENV{DESTDIR}${_file}")
      if(NOT IS_SYMLINK "${_file}" AND NOT IS_DIRECTORY "${_file}" AND EXISTS "${_file}")
        file(READ "${_file}" _magic LIMIT 4 HEX)
        if(_magic STREQUAL "7f454c46")
          file(RPATH_REMOVE FILE "${_file}")
        endif()
      endif()
    endforeach()
  ]])
endif()
