// SPDX-License-Identifier: ISC
// One command file line on its own, as seedwell-check's loader hands it to
// parse_command_line with an observer (the command file target reads whole
// files without one). A skipped or rejected line must leave the record as
// it was; an accepted or cut one must fill it whole, with the command
// string's first ten words as its arguments, cut exactly when there are
// more. The observer must be told of each rejected line once, with its
// number and a problem, and of an undefined program only on a skipped line;
// without it, the judgement must be the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entropy/command_file.h"
#include "fuzz_check.h"
#include "support/log.h"

namespace {

struct Told {
    int undefined;
    int rejected;
    int line_number;
    std::string command_string;
    std::string path;
    const char* problem;
};

void on_undefined(void* context, int line_number, const char* command_string, const char* path) {
    auto* told = static_cast<Told*>(context);
    told->undefined++;
    told->line_number = line_number;
    told->command_string = command_string;
    told->path = path;
}

void on_rejected(void* context, int line_number, const char* problem) {
    auto* told = static_cast<Told*>(context);
    told->rejected++;
    told->line_number = line_number;
    told->problem = problem;
}

bool has_blank(const std::string& s) { return s.find_first_of(" \t\n") != std::string::npos; }

std::vector<std::string> words_of(const char* text) {
    std::vector<std::string> words;
    const char* blanks = " \t\n";
    for (const char* c = text + std::strspn(text, blanks); *c != '\0';
         c += std::strspn(c, blanks)) {
        const std::size_t n = std::strcspn(c, blanks);
        words.emplace_back(c, n);
        c += n;
    }
    return words;
}

// A record that no parse leaves as it is when it fills it.
entropy::EntropyCommand untouched_record() {
    entropy::EntropyCommand record = {};
    record.estimate = -7.5;
    record.badness = 3;
    record.penalty = 9;
    record.line_number = -1;
    return record;
}

void release(entropy::EntropyCommand* record) {
    std::free(record->path);
    std::free(record->command_string);
    for (char* arg : record->args) {
        std::free(arg);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    support::log_init(nullptr, support::DEBUG3, support::USER, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const int line_number = static_cast<int>(fuzz::take_u16(in));
    // The line as the loader's buffer holds it: ended by NUL, and read up
    // to the first one.
    std::vector<char> line(in.data, in.data + in.size);
    line.push_back('\0');
    std::vector<char> again = line;
    const std::string original(line.data());

    Told told = {};
    const entropy::SkippedLineObserver observer = {on_undefined, &told, on_rejected};
    entropy::EntropyCommand record = untouched_record();
    const entropy::LineJudgement judgement =
        entropy::parse_command_line(line.data(), "zel_prng_cmds", line_number, &record, &observer);

    FUZZ_CHECK(told.rejected == (judgement == entropy::LINE_REJECTED ? 1 : 0));
    FUZZ_CHECK(told.undefined <= (judgement == entropy::LINE_SKIPPED ? 1 : 0));
    FUZZ_CHECK(told.undefined + told.rejected == 0 || told.line_number == line_number);
    if (told.rejected == 1) {
        FUZZ_CHECK(told.problem != nullptr && told.problem[0] != '\0');
    }
    if (told.undefined == 1) {
        FUZZ_CHECK(told.path.rfind("undef", 0) == 0 && !has_blank(told.path));
        FUZZ_CHECK(told.command_string.find('"') == std::string::npos);
        FUZZ_CHECK(original.find(told.command_string) != std::string::npos);
    }
    if (judgement == entropy::LINE_SKIPPED && told.undefined == 0) {
        // Blank, or a comment.
        const std::size_t first = original.find_first_not_of(" \t\n");
        FUZZ_CHECK(first == std::string::npos || original[first] == '#');
    }

    if (judgement == entropy::LINE_SKIPPED || judgement == entropy::LINE_REJECTED) {
        const entropy::EntropyCommand before = untouched_record();
        FUZZ_CHECK(std::memcmp(&record, &before, sizeof record) == 0);
    } else {
        FUZZ_CHECK(judgement == entropy::LINE_ACCEPTED || judgement == entropy::LINE_CUT);
        FUZZ_CHECK(record.path != nullptr && record.command_string != nullptr);
        const std::string path = record.path;
        FUZZ_CHECK(!path.empty() && !has_blank(path) && path.rfind("undef", 0) != 0);
        FUZZ_CHECK(std::strchr(record.command_string, '"') == nullptr);
        FUZZ_CHECK(original.find(record.command_string) != std::string::npos);
        FUZZ_CHECK(record.line_number == line_number && record.penalty == 1);
        const std::vector<std::string> words = words_of(record.command_string);
        int args = 0;
        while (args < entropy::MAX_COMMAND_ARGS && record.args[args] != nullptr) {
            FUZZ_CHECK(record.args[args] == words[static_cast<std::size_t>(args)]);
            ++args;
        }
        FUZZ_CHECK(record.args[args] == nullptr);
        FUZZ_CHECK(static_cast<std::size_t>(args) ==
                   std::min(words.size(), static_cast<std::size_t>(entropy::MAX_COMMAND_ARGS)));
        FUZZ_CHECK((judgement == entropy::LINE_CUT) ==
                   (words.size() > static_cast<std::size_t>(entropy::MAX_COMMAND_ARGS)));
        release(&record);
    }

    entropy::EntropyCommand unobserved = untouched_record();
    FUZZ_CHECK(entropy::parse_command_line(again.data(), "zel_prng_cmds", line_number, &unobserved,
                                           nullptr) == judgement);
    if (judgement == entropy::LINE_ACCEPTED || judgement == entropy::LINE_CUT) {
        release(&unobserved);
    }
    return 0;
}
