// SPDX-License-Identifier: ISC
#include "entropy/seedwell.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <openssl/crypto.h>

#include "entropy/command_file.h"
#include "entropy/command_runner.h"
#include "entropy/hex_output.h"
#include "entropy/output_buffer.h"
#include "entropy/process_policy.h"
#include "entropy/seed_file.h"
#include "entropy/seed_pool.h"
#include "entropy/system_calls.h"
#include "entropy/system_stir.h"
#include "entropy/transfer.h"
#include "support/getopt.h"
#include "support/log.h"
#include "support/progname.h"

namespace entropy {

namespace {

// The count of -b, read the way atoi reads it: leading blanks and one sign
// are taken and reading stops at the first character that is not a digit,
// so "7x" is 7 and "abc" is 0, which the caller refuses. The trailing text
// is ignored on purpose: scripts may pass such counts, and a stricter
// reading would break them. Beyond the range of int, where atoi is
// undefined, the value saturates at INT_MAX or INT_MIN (refused as 0 or
// less) instead.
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

// What the options choose for the run.
struct RunSettings {
    int log_level = support::INFO;
    int output_bytes = DEFAULT_OUTPUT_BYTES;
    bool hex_output = false;  // the default is set from standard output
};

// Reads the options into settings, from left to right, a later one
// overriding an earlier one. Returns false when -h has shown the usage and
// the run is to end with status 0; a bad count is fatal here.
bool parse_options(int argc, char** argv, RunSettings& settings) {
    settings.hex_output = sys::isatty(STDOUT_FILENO) != 0;
    int verbose_count = 0;
    int option;
    while ((option = support::getopt(argc, argv, "vxXhb:")) != -1) {
        switch (option) {
        case 'v':
            if (verbose_count < 3) {
                settings.log_level = support::DEBUG1 + verbose_count;
                verbose_count++;
            }
            break;
        case 'x':
            settings.hex_output = true;
            break;
        case 'X':
            settings.hex_output = false;
            break;
        case 'b':
            settings.output_bytes = leading_integer(support::optarg);
            if (settings.output_bytes <= 0) {
                support::log_fatal("Invalid number of output bytes");
            }
            break;
        case 'h':
            usage();
            return false;
        default:
            support::log_error("Invalid commandline option");
            usage();
            break;
        }
    }
    return true;
}

// Seeds the generator from every source in its fixed order: the seed file,
// the unset output buffer, the process's values and clocks, the command
// file's programs; makes the generator from them, then saves the next seed,
// drawn before the output. Returns the output buffer of output_bytes bytes.
unsigned char* seed_generator(std::size_t output_bytes) {
    load_seed_file();

    unsigned char* buffer = allocate_output_buffer(output_bytes);
    stir_unset_output_buffer(buffer, output_bytes);

    support::log_debug1("Seeded RNG with %i bytes from system calls",
                        static_cast<int>(seed_from_system_calls()));

    if (load_entropy_commands(DEFAULT_COMMAND_FILE) == -1) {
        support::log_fatal("PRNG initialisation failed -- exiting.");
    }
    support::log_debug1("Seeded RNG with %i bytes from programs",
                        static_cast<int>(seed_from_programs()));

    // Made here, the generator has every source's credit, and a run whose
    // credits fall short ends before the seed file is touched.
    if (!instantiate_generator()) {
        support::log_debug2(
            "RNG seed source holds %.2f bytes of entropy, less than the generator's strength",
            seed_report().pooled);
        support::log_fatal("Not enough entropy in RNG");
    }
    const SeedReport seeded = seed_report();
    support::log_debug2("RNG instantiated with %.2f bytes of entropy (system source: %s)",
                        seeded.entropy, seeded.system_source ? "yes" : "no");

    save_seed_file();
    return buffer;
}

// Draws the n output bytes into buffer once the generator holds enough
// entropy, writes them, then wipes and releases the buffer. Returns the
// exit status: 0 when every byte went out, 1 otherwise.
int emit_output(unsigned char* buffer, std::size_t n, bool hex_output) {
    if (sys::rand_status() == 0) {
        support::log_fatal("Not enough entropy in RNG");
    }
    if (sys::rand_bytes(buffer, static_cast<int>(n)) <= 0) {
        support::log_fatal("Couldn't extract entropy from PRNG");
    }
    const bool whole = write_output(STDOUT_FILENO, buffer, n, hex_output);
    release_output_buffer(buffer, n);
    return whole ? 0 : 1;
}

}  // namespace

bool write_output(int fd, unsigned char* buffer, std::size_t n, bool hex_output) {
    std::size_t total = n;
    std::size_t written = 0;
    bool whole;
    // A wait that runs out leaves errno as it found it, so this names it.
    errno = ETIMEDOUT;
    if (hex_output) {
        total = 2 * n + 1;
        whole = write_hex(fd, buffer, n, &written) == 0;
    } else {
        whole = write_all(fd, buffer, n, &written) == n;
    }
    if (!whole) {
        // A non-blocking output still full when the wait ran out.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            errno = ETIMEDOUT;
        }
        support::log_error(
            "Couldn't write the output: %s (%zu of %zu bytes written), exit status 1",
            std::strerror(errno), written, total);
    }
    return whole;
}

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
    // Before anything is opened, so that no file (OpenSSL's configuration
    // is the first) takes the place of a closed standard descriptor.
    occupy_closed_standard_descriptors();
    // The generator is set up once, before anything else of OpenSSL is
    // used: with the administrator's OpenSSL configuration as always, but
    // without its error texts, which this program never shows, and without
    // the clean-up at exit, which only frees memory that the exit returns.
    // A set-up that fails shows in the generator's own calls below. The
    // seed source is chosen after the configuration, so that a source the
    // configuration names cannot take its place.
    static_cast<void>(
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr));
    const bool source_selected = select_seed_source();
    prepare_process_signals();

    support::progname = support::get_progname(argv[0]);
    support::log_init(argv[0], support::INFO, support::USER, 1);
    if (!source_selected) {
        support::log_fatal("Couldn't select the PRNG seed source");
    }

    RunSettings settings;
    if (!parse_options(argc, argv, settings)) {
        return 0;
    }
    support::log_init(argv[0], settings.log_level, support::USER, 1);

    const auto output_bytes = static_cast<std::size_t>(settings.output_bytes);
    unsigned char* buffer = seed_generator(output_bytes);
    return emit_output(buffer, output_bytes, settings.hex_output);
}

}  // namespace entropy
