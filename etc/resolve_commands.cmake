# SPDX-License-Identifier: ISC
# Writes OUTPUT from TEMPLATE with every @program@ replaced by the program's
# absolute path on this host, or by "undef" when it is missing. Only the
# system's own directories are searched, never the builder's PATH, and the
# file is rewritten only when its text changes.
set(search_dirs /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin)

file(READ "${TEMPLATE}" text)
string(REGEX MATCHALL "@[A-Za-z0-9_.+-]+@" placeholders "${text}")
list(REMOVE_DUPLICATES placeholders)
foreach(placeholder IN LISTS placeholders)
  string(REGEX REPLACE "^@(.*)@$" "\\1" program "${placeholder}")
  find_program(resolved NAMES "${program}" PATHS ${search_dirs} NO_DEFAULT_PATH NO_CACHE)
  if(NOT resolved)
    set(resolved undef)
  endif()
  string(REPLACE "${placeholder}" "${resolved}" text "${text}")
  unset(resolved)
endforeach()

set(old_text "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old_text)
endif()
if(NOT old_text STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
