#!/bin/sh
# SPDX-License-Identifier: ISC
# scripts/check-layers on small planted trees: each wrong-way include is
# refused with its file, line and arrow, and each C library call that
# entropy/ or check/ makes around the door with its file, line and call;
# includes along the layers and calls through the door pass.
#   check_layers_test.sh CHECKER WORKDIR
set -eu
checker=$1
work=$2
failures=0

# plant FOLDER/FILE LINE: a tree holding one file whose second line is LINE,
# with the headers that the good cases include.
plant() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/$(dirname "$1")" "$work/tree/wardlex"
    printf '// SPDX-License-Identifier: ISC\n%s\n' "$2" > "$work/tree/$1"
    : > "$work/tree/wardlex/channel.h"
}

# refused FILE LINE EXPECTED: the check fails and says EXPECTED.
refused() {
    plant "$1" "$2"
    if python3 "$checker" "$work/tree" 2> "$work/err"; then
        echo "FAIL: '$2' in $1 was let through" >&2
        failures=$((failures + 1))
    elif ! grep -qF -- "$3" "$work/err"; then
        echo "FAIL: '$2' in $1: expected '$3' in:" >&2
        cat "$work/err" >&2
        failures=$((failures + 1))
    fi
}

# accepted FILE LINE: the check passes and prints nothing.
accepted() {
    plant "$1" "$2"
    if ! python3 "$checker" "$work/tree" 2> "$work/err" || [ -s "$work/err" ]; then
        echo "FAIL: '$2' in $1 was refused:" >&2
        cat "$work/err" >&2
        failures=$((failures + 1))
    fi
}

refused wardlex/accounts.cpp '#include "entropy/seed_file.h"' \
    'wardlex/accounts.cpp:2: #include "entropy/seed_file.h" runs wardlex -> entropy'
refused os2emu/host_kelmdd.cpp '#include "wardlex.h"' 'runs os2emu -> wardlex'
refused os2emu/testing/os2emu/devices.h '#include "support/log.h"' 'runs os2emu -> support'
refused wardlex/channel.cpp '#include "os2emu/devices.h"' 'runs wardlex -> os2emu'
refused portability/user_db.cpp '#include "kelmdd/records.h"' 'runs portability -> kelmdd'
refused portability/user_db.cpp '#include "entropy/seedwell.h"' 'runs portability -> entropy'
refused support/syslog.cpp '#include <portability/path_map.h>' 'runs support -> portability'
refused kelmdd/include/kelmdd/records.h '#include "os2emu/os2emu.h"' 'runs kelmdd -> os2emu'
refused entropy/seed_file.cpp '#include "../wardlex/channel.h"' 'reaches outside'
refused provider/seed_source.cpp '#include "entropy/seed_pool.h"' \
    'provider/seed_source.cpp:2: #include "entropy/seed_pool.h" runs provider -> entropy, against the layers (provider may include nothing of the system)'
refused provider/helper_run.cpp '#include <support/log.h>' 'runs provider -> support'
refused entropy/seed_pool.cpp '#include "provider/settings.h"' 'runs entropy -> provider'
refused os2emu/devices.cpp '#include "channel.h"' 'is not beside the file'

refused entropy/seed_file.cpp '#include "portability/user_db.h"' \
    'entropy/seed_file.cpp:2: #include "portability/user_db.h" runs entropy -> portability'
refused check/options.cpp '#include "portability/path_map.h"' 'runs check -> portability'
refused entropy/seedwell.cpp 'int f() { return ::write(1, "x", 1); }' \
    'entropy/seedwell.cpp:2: write() is a C library file and descriptor call'
refused check/report.cpp 'void f(FILE* s) { std::fclose(s); }' 'check/report.cpp:2: fclose()'
refused entropy/seed_file.cpp 'int f(pollfd* p) { return poll(p, 1, 0); }' 'poll()'
refused entropy/jitter.cpp 'long f(timespec* t) { return clock_gettime(1, t); }' 'clock_gettime()'
refused entropy/command_runner.cpp 'int f() { return posix_spawn(0, 0, 0, 0, 0, 0); }' \
    'posix_spawn() is a C library process call'
refused entropy/process_policy.cpp 'int f() { return sigaction(1, 0, 0); }' 'sigaction()'
refused check/options.cpp 'const char* f() { return getenv("HOME"); }' 'getenv()'
refused entropy/seed_file.cpp 'auto* lookup = &::getpwuid;' 'getpwuid() is a C library user'
refused entropy/output_buffer.cpp 'void* f() { return malloc(8); }' \
    'malloc() is a C library allocation call made directly; allocate through support/memory'

accepted entropy/system_calls.cpp '#include "portability/user_db.h"'
accepted entropy/system_calls.cpp 'int f() { return ::write(1, "x", 1); }'
accepted entropy/seedwell.cpp 'int f() { return sys::write(1, "x", 1) + entropy::sys::close(3); }'
accepted check/report.cpp 'int f(R& r, R* p) { return r.read() + p->close(); }'
accepted entropy/command_runner.cpp 'log("select() failed: %s", "poll"); // write(2) it'
accepted entropy/seed_file.cpp 'struct stat st; bool read = sizeof(struct stat) > 0; int cpu_clock();'
accepted check/fields.cpp 'void f(V& v) { v.erase(std::remove(v.begin(), v.end(), 0), v.end()); }'
accepted support/log.cpp 'int f() { return ::write(2, "x", 1); }'
accepted entropy/seed_file.cpp '#include <openssl/rand.h>'
accepted portability/user_db.cpp '#include "wardlex.h"'
accepted portability/select.cpp '#include "os2emu/sockets.h"'
accepted wardlex/channel.cpp '#include "os2emu/os2emu.h"'
accepted wardlex/accounts.cpp '#include "channel.h"'
accepted os2emu/host_kelmdd.cpp '#include "kelmdd/records.h"'
accepted tests/wardlex/any_test.cpp '#include "entropy/seed_file.h"'
accepted provider/provider.cpp '#include <openssl/core_dispatch.h>'

[ "$failures" -eq 0 ]
