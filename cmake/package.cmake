# SPDX-License-Identifier: ISC
# A Debian package of the whole system for i386: `make package`, or cpack in
# a Release tree configured with CMAKE_INSTALL_PREFIX=/usr. The package
# installs exactly what `cmake --install` does, and adds the files that
# Debian asks of a package: the changelog, and the lintian overrides for
# shipping the libraries with the program.

set(SEEDWELL_PACKAGE_CONTACT
    "seedwell maintainers <maintainers@users.noreply.c-seed-d38b8e08.example>"
    CACHE STRING "Maintainer of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT "${SEEDWELL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "random seed generator and the WARDLEX user-control library")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"seedwell feeds OpenSSL's random generator from a seed file, values of the
process and of the clocks, and the hashed output of the system programs
listed in /etc/zel/zel_prng_cmds, then writes random bytes to standard
output as raw bytes or as hexadecimal text.
.
WARDLEX (libwardlex) offers user-account, access-control and process-action
calls that pack their requests into fixed records and send them to a
security driver. The package also holds the platform stand-in libos2emu on
which both run, the header, and the pkg-config and CMake files for building
against WARDLEX.")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The package is installed as a whole into /usr, with /etc beside it.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# Dependencies from the libraries that the binaries really load (libc6,
# libssl3, libstdc++6 of i386), versioned by the symbols they use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The command file is a configuration file, which dpkg keeps when it has
# been edited. The shlibs file lets other packages depend on the libraries;
# the ldconfig trigger replaces the maintainer scripts that CPack would
# write for them.
set(_seedwell_control ${PROJECT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${_seedwell_control})
file(WRITE ${_seedwell_control}/conffiles "/etc/zel/zel_prng_cmds\n")
file(WRITE ${_seedwell_control}/triggers "activate-noawait ldconfig\n")
file(WRITE ${_seedwell_control}/shlibs
  "libwardlex ${SEEDWELL_SOVERSION} seedwell (>= ${PROJECT_VERSION})\n"
  "libos2emu ${SEEDWELL_SOVERSION} seedwell (>= ${PROJECT_VERSION})\n")
# The symbols file is written from the staged libraries before the package
# is built (debian/add-package-files.cmake).
set(CPACK_SEEDWELL_SYMBOLS_FILE ${_seedwell_control}/symbols)
file(WRITE ${CPACK_SEEDWELL_SYMBOLS_FILE} "")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${_seedwell_control}/conffiles ${_seedwell_control}/triggers
    ${_seedwell_control}/shlibs ${CPACK_SEEDWELL_SYMBOLS_FILE})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_SEEDWELL_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/add-package-files.cmake)

include(CPack)
