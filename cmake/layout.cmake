# SPDX-License-Identifier: ISC
# The build tree has the layout of an installation: programs in bin/,
# libraries in lib/<multiarch>/, so each file finds the libraries it needs
# through a path relative to its own place, the same in the build tree and
# in any prefix. Nothing is relinked at install time, which lets every
# generator install (Ninja cannot relink), and no path is rewritten in
# place, which would pad it with empty entries: at most it is removed whole
# (SEEDWELL_INSTALL_RPATH).

# The GNU layout with the i386 multiarch library directory for every
# prefix, so a temporary prefix looks like the installed system.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
      "Object code libraries (lib/<multiarch>)")
endif()
include(GNUInstallDirs)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_BINDIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
# The archives are the build's own and are never installed.
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/static)

# A program finds the libraries from bin/; a library finds its neighbours
# in its own directory (seedwell_library_search_path). A file built
# elsewhere that loads the libraries sets its own INSTALL_RPATH.
file(RELATIVE_PATH SEEDWELL_BIN_TO_LIB
     "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
set(CMAKE_INSTALL_RPATH "$ORIGIN/${SEEDWELL_BIN_TO_LIB}")
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
# The Debian packages leave the search path out of what they install (in
# /usr the multiarch directory is searched anyway); cmake/install.cmake
# removes it from the installed copies, and the build tree keeps it for
# its tests.
option(SEEDWELL_INSTALL_RPATH
  "Installed programs and libraries find the libraries through \$ORIGIN (OFF: no search path, for /usr)" ON)
if(CMAKE_SKIP_INSTALL_RPATH)
  message(FATAL_ERROR "CMAKE_SKIP_INSTALL_RPATH would leave the build tree's programs "
    "without their libraries; use -DSEEDWELL_INSTALL_RPATH=OFF")
endif()

# seedwell_library_search_path(TARGET): a shared library of lib/<multiarch>
# that loads others of the same directory.
function(seedwell_library_search_path target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
endfunction()

# seedwell_c_interface(TARGET): only the calls marked for export leave the
# target's objects, and nothing in them throws or asks for a type at run
# time, so without exception tables and type information they need no C++
# runtime.
function(seedwell_c_interface target)
  seedwell_without_cxx_runtime(${target})
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# seedwell_without_cxx_runtime(TARGET): C++ without exceptions and run-time
# type information.
function(seedwell_without_cxx_runtime target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()
