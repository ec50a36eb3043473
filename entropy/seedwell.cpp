// SPDX-License-Identifier: ISC
#include "entropy/seedwell.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "entropy/command_file.h"
#include "entropy/command_runner.h"
#include "entropy/hex_output.h"
#include "entropy/seed_file.h"
#include "entropy/system_calls.h"
#include "entropy/system_stir.h"
#include "portability/file_calls.h"
#include "support/getopt.h"
#include "support/log.h"
#include "support/memory.h"
#include "support/progname.h"
#include "support/transfer.h"

namespace entropy {

namespace {

// The leading decimal integer of text as atoi reads it; values beyond the
// range of int saturate instead of being undefined.
int leading_integer(const char* text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// A standard descriptor that the caller closed would be taken by the first
// file the run opens: a closed standard output by the null device of the
// command runner, so that the output vanished there and the run reported
// success. Each closed one is taken by the null device here, before
// anything else is opened; standard output's is read-only, so that the
// output fails as it would on the closed descriptor.
void occupy_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lower descriptors are open, so the null device lands on fd.
            portability::unix_open("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR);
        }
    }
}

}  // namespace

void usage() {
    std::fprintf(stderr, "Usage: %s [options]\n", support::progname);
    std::fprintf(stderr, "  -v          Verbose; display verbose debugging messages.\n");
    std::fprintf(stderr, "              Multiple -v increases verbosity.\n");
    std::fprintf(stderr, "  -x          Force output in hexadecimal (for debugging)\n");
    std::fprintf(stderr, "  -X          Force output in binary\n");
    std::fprintf(stderr, "  -b bytes    Number of bytes to output (default %d)\n",
                 DEFAULT_OUTPUT_BYTES);
}

int seedwell_main(int argc, char** argv) {
    // A write to a closed pipe must fail with EPIPE and end the run with
    // status 1, not kill the process before it can report the short write.
    std::signal(SIGPIPE, SIG_IGN);
    prepare_process_signals();
    occupy_closed_standard_descriptors();

    support::progname = support::get_progname(argv[0]);
    support::log_init(argv[0], support::INFO, support::USER, 1);

    int log_level = support::INFO;
    int verbose_count = 0;
    int output_bytes = DEFAULT_OUTPUT_BYTES;
    bool hex_output = isatty(1) != 0;

    int option;
    while ((option = support::getopt(argc, argv, "vxXhb:")) != -1) {
        switch (option) {
        case 'v':
            if (verbose_count < 3) {
                log_level = support::DEBUG1 + verbose_count;
                verbose_count++;
            }
            break;
        case 'x':
            hex_output = true;
            break;
        case 'X':
            hex_output = false;
            break;
        case 'b':
            output_bytes = leading_integer(support::optarg);
            if (output_bytes <= 0) {
                support::log_fatal("Invalid number of output bytes");
            }
            break;
        case 'h':
            usage();
            return 0;
        default:
            support::log_error("Invalid commandline option");
            usage();
            break;
        }
    }

    support::log_init(argv[0], log_level, support::USER, 1);

    load_seed_file();

    auto* buffer =
        static_cast<unsigned char*>(support::xmalloc(static_cast<std::size_t>(output_bytes)));
    // Whatever the allocator left in the block is stirred in as it is.
    sys::rand_add(buffer, output_bytes, 0.0);

    support::log_debug1("Seeded RNG with %i bytes from system calls",
                        static_cast<int>(seed_from_system_calls()));

    if (load_entropy_commands("/etc/zel/zel_prng_cmds") == -1) {
        support::log_fatal("PRNG initialisation failed -- exiting.");
    }
    support::log_debug1("Seeded RNG with %i bytes from programs",
                        static_cast<int>(seed_from_programs()));

    save_seed_file();

    if (sys::rand_status() == 0) {
        support::log_fatal("Not enough entropy in RNG");
    }
    if (sys::rand_bytes(buffer, output_bytes) <= 0) {
        support::log_fatal("Couldn't extract entropy from PRNG");
    }

    std::size_t count;
    if (hex_output) {
        count = write_hex(stdout, buffer, static_cast<std::size_t>(output_bytes)) == 0
                    ? static_cast<std::size_t>(output_bytes)
                    : 0;
    } else {
        count = support::transfer_all(support::transfer_write, 1, buffer,
                                      static_cast<std::size_t>(output_bytes));
    }

    OPENSSL_cleanse(buffer, static_cast<std::size_t>(output_bytes));
    support::xfree(buffer);
    return count == static_cast<std::size_t>(output_bytes) ? 0 : 1;
}

}  // namespace entropy
