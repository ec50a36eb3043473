// SPDX-License-Identifier: ISC
// getopt on random argument vectors and option strings. Every call must
// return -1, '?', ':' or a character of the option string; optind must stay
// within 1..argc and step forward; optarg must point into the argument of
// the word it came from; and the scan must end within one call per
// character of the vector.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "support/getopt.h"
#include "support/progname.h"

namespace {

bool points_into(const char* p, const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (p >= word.data() && p <= word.data() + word.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    support::progname = "fuzz_getopt";
    fuzz::Input in{data, size};
    const unsigned control = fuzz::take_byte(in);
    const unsigned char* optstring_bytes = nullptr;
    const std::size_t optstring_length =
        fuzz::take_bytes(in, fuzz::take_byte(in) % 16, &optstring_bytes);
    std::string optstring(reinterpret_cast<const char*>(optstring_bytes), optstring_length);
    optstring = optstring.c_str();

    // The rest of the input, split at NUL bytes, is argv[1...].
    std::vector<std::string> words = {"prog"};
    std::string word;
    std::size_t total = 0;
    while (in.size > 0) {
        const char c = static_cast<char>(fuzz::take_byte(in));
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
        ++total;
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    support::getopt_reset();
    support::opterr = control & 1;
    const char* const optstring_arg = (control & 2) ? nullptr : optstring.c_str();
    int last_optind = support::optind;
    std::size_t calls = 0;
    for (;;) {
        FUZZ_CHECK(++calls <= total + words.size() + 2);
        const int result = support::getopt(argc, argv.data(), optstring_arg);
        FUZZ_CHECK(support::optind >= 1 && support::optind <= argc);
        FUZZ_CHECK(support::optind >= last_optind);
        last_optind = support::optind;
        if (result == -1) {
            break;
        }
        FUZZ_CHECK(optstring_arg != nullptr);
        if (result == '?' || result == ':') {
            continue;
        }
        FUZZ_CHECK(result != 0 && optstring.find(static_cast<char>(result)) != std::string::npos);
        const std::size_t at = optstring.find(static_cast<char>(result));
        const bool takes_argument = at + 1 < optstring.size() && optstring[at + 1] == ':';
        if (takes_argument) {
            FUZZ_CHECK(support::optarg != nullptr && points_into(support::optarg, words));
        } else {
            FUZZ_CHECK(support::optarg == nullptr);
        }
    }
    return 0;
}
