// SPDX-License-Identifier: ISC
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "check/jitter_check.h"
#include "check/seedwell_check.h"
#include "entropy/command_file.h"
#include "support/getopt.h"
#include "support/log.h"
#include "support/progname.h"

namespace check {

namespace {

// The whole of text as a whole number from least to most, or -1.
long parse_count(const char* text, long least, long most) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < least || value > most) {
        return -1;
    }
    return value;
}

// The whole of text as a finite number of milliseconds, 0 or more, or -1.
double parse_msec(const char* text) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value < 0.0) {
        return -1.0;
    }
    return value;
}

int usage_error() {
    usage(stderr);
    return STATUS_USAGE;
}

// A recording or a draw checks no file, so an option of a check beside it
// would be lost: STATUS_USAGE after the message for such a line, else -1.
int refuse_lost_options(const Options& options) {
    const bool checks_file = options.file != entropy::DEFAULT_COMMAND_FILE ||
                             options.copy != nullptr || options.runs != DEFAULT_RUNS ||
                             options.slow_msec != DEFAULT_SLOW_MSEC || options.json ||
                             options.strict;
    if (options.samples != 0 && (checks_file || options.openssl)) {
        support::log_error("-s records samples and takes no other option");
        return usage_error();
    }
    if (options.openssl && checks_file) {
        support::log_error("-o draws through OpenSSL's configuration and takes no other option");
        return usage_error();
    }
    return -1;
}

// The long options, which the option parser does not know: --help and
// --version anywhere before a "--". Returns -1 when neither is given.
int long_options(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", support::progname, SEEDWELL_VERSION);
            return 0;
        }
    }
    return -1;
}

}  // namespace

void usage(std::FILE* out) {
    std::fprintf(out, "Usage: %s [-j] [-u] [-f file] [-r runs] [-t ms] [-w copy]\n",
                 support::progname);
    std::fprintf(out, "       %s -s samples\n", support::progname);
    std::fprintf(out, "       %s -o\n", support::progname);
    std::fprintf(out, "  -f file     Command file to check (default %s)\n",
                 entropy::DEFAULT_COMMAND_FILE);
    std::fprintf(out, "  -r runs     Runs of each command, %d to %d (default %d)\n", MIN_RUNS,
                 MAX_RUNS, DEFAULT_RUNS);
    std::fprintf(out, "  -t ms       Median time above which a command is slow (default %g)\n",
                 DEFAULT_SLOW_MSEC);
    std::fprintf(out, "  -u          Fail on unproven lines too, not only on over-credited ones\n");
    std::fprintf(out,
                 "  -w copy     Write the command file to copy with the suggested estimates\n");
    std::fprintf(out, "  -j          Rows and summary as JSON lines\n");
    std::fprintf(
        out, "  -s samples  Write raw samples of the timing-jitter source to standard output\n");
    std::fprintf(out,
                 "  -o          Draw through OpenSSL's configuration and say what seeded it\n");
    std::fprintf(out, "  -h, --help  Show this text\n");
    std::fprintf(out, "  --version   Show the version\n");
}

int parse_options(int argc, char** argv, Options* options) {
    *options = Options{};
    options->file = entropy::DEFAULT_COMMAND_FILE;
    const int status = long_options(argc, argv);
    if (status != -1) {
        return status;
    }
    int option;
    while ((option = support::getopt(argc, argv, "f:r:t:w:js:uoh")) != -1) {
        switch (option) {
        case 'f':
            options->file = support::optarg;
            break;
        case 'w':
            options->copy = support::optarg;
            break;
        case 'r':
            options->runs = static_cast<int>(parse_count(support::optarg, MIN_RUNS, MAX_RUNS));
            if (options->runs == -1) {
                support::log_error("Invalid number of runs: %.100s", support::optarg);
                return usage_error();
            }
            break;
        case 't':
            options->slow_msec = parse_msec(support::optarg);
            if (options->slow_msec < 0.0) {
                support::log_error("Invalid time in milliseconds: %.100s", support::optarg);
                return usage_error();
            }
            break;
        case 'j':
            options->json = true;
            break;
        case 's':
            options->samples = parse_count(support::optarg, 1, MAX_RECORDED_SAMPLES);
            if (options->samples == -1) {
                support::log_error("Invalid number of samples: %.100s", support::optarg);
                return usage_error();
            }
            break;
        case 'u':
            options->strict = true;
            break;
        case 'o':
            options->openssl = true;
            break;
        case 'h':
            usage(stdout);
            return 0;
        default:
            return usage_error();
        }
    }
    if (support::optind < argc) {
        support::log_error("Unexpected argument: %.100s", argv[support::optind]);
        return usage_error();
    }
    return refuse_lost_options(*options);
}

}  // namespace check
