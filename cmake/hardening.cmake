# SPDX-License-Identifier: ISC
# How the system's programs and libraries are linked: the protection that
# Debian gives its packages also for the plain Release build.

# Position-independent programs (PIE), with the libraries' PIC.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

# A Release build gets what Debian's hardening flags give a package: the
# strong stack protector, the checked string and memory calls, and a
# relocation table that is read-only after load, with every symbol bound at
# start. The package build brings the same flags from dpkg-buildflags with
# its own build type.
set(_seedwell_release "$<CONFIG:Release>")
add_compile_options("$<${_seedwell_release}:-fstack-protector-strong>")
add_compile_definitions("$<${_seedwell_release}:_FORTIFY_SOURCE=2>")
add_link_options("$<${_seedwell_release}:LINKER:-z,relro,-z,now>")
unset(_seedwell_release)
