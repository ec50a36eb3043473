// SPDX-License-Identifier: ISC
// The conservative estimate on arbitrary run outputs: the input's first byte
// picks the most bytes, the rest splits into up to 64 outputs at each 0x1e
// byte, every one in a block of its own length so that a read past its end
// is seen. The estimate must be finite and within [0, most bytes]; its cap
// must only cut the uncapped sum; it must never exceed what the distinct
// whole outputs show, nor must a line's grouping counted twice with itself;
// outputs that are all the same must give 0; and a line that every run
// shows alike, put first, must change nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "check/fields.h"
#include "fuzz_check.h"

namespace {

constexpr unsigned char SEPARATOR = 0x1e;
constexpr int MAX_RUNS = 64;
// More than any sum of fields here: 64 runs give at most 6 bits a field.
constexpr double UNCAPPED = 1e9;

check::RunOutput make_output(const unsigned char* data, std::size_t length) {
    if (length == 0) {
        return check::RunOutput{nullptr, 0};
    }
    auto* copy = static_cast<unsigned char*>(std::malloc(length));
    std::memcpy(copy, data, length);
    return check::RunOutput{copy, length};
}

void release(std::vector<check::RunOutput>& outputs) {
    for (check::RunOutput& output : outputs) {
        std::free(output.data);
    }
    outputs.clear();
}

double estimate(const std::vector<check::RunOutput>& outputs, double most_bytes) {
    const double bytes =
        check::conservative_estimate(outputs.data(), static_cast<int>(outputs.size()), most_bytes);
    FUZZ_CHECK(std::isfinite(bytes));
    FUZZ_CHECK(bytes >= 0.0 && bytes <= std::max(most_bytes, 0.0));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    // Quarters of a byte up to 63.5, and at 255 a negative cap, which
    // allows nothing.
    const unsigned cap = fuzz::take_byte(in);
    const double most_bytes = cap == 255 ? -1.0 : cap / 4.0;

    std::vector<check::RunOutput> outputs;
    const unsigned char* start = in.data;
    const unsigned char* end = in.data + in.size;
    while (static_cast<int>(outputs.size()) < MAX_RUNS) {
        const auto* mark =
            static_cast<const unsigned char*>(std::memchr(start, SEPARATOR, end - start));
        if (mark == nullptr || static_cast<int>(outputs.size()) == MAX_RUNS - 1) {
            outputs.push_back(make_output(start, end - start));
            break;
        }
        outputs.push_back(make_output(start, mark - start));
        start = mark + 1;
    }
    if (outputs.size() < 2) {
        release(outputs);
        return 0;
    }

    const double capped = estimate(outputs, most_bytes);
    const double uncapped = estimate(outputs, UNCAPPED);
    FUZZ_CHECK(capped == std::min(uncapped, std::max(most_bytes, 0.0)));

    // What the distinct whole outputs show: the most-common-value bound of
    // the most frequent of them.
    std::vector<std::vector<unsigned char>> whole;
    for (const check::RunOutput& output : outputs) {
        whole.emplace_back(output.data, output.data + output.length);
    }
    std::sort(whole.begin(), whole.end());
    int most = 0;
    for (std::size_t i = 0, run = 0; i < whole.size(); ++i) {
        run = i > 0 && whole[i] == whole[i - 1] ? run + 1 : 1;
        most = std::max(most, static_cast<int>(run));
    }
    const int count = static_cast<int>(outputs.size());
    FUZZ_CHECK(uncapped * 8.0 <= check::most_common_value_bits(most, count) + 1e-9);
    check::Grouping grouping;
    check::conservative_estimate(outputs.data(), count, UNCAPPED, &grouping);
    const check::Grouping twice[] = {grouping, grouping};
    FUZZ_CHECK(check::joint_bits(twice, 2) == grouping.bits);
    check::release_grouping(&grouping);

    // A first line alike in every run.
    std::vector<check::RunOutput> prefixed;
    for (const check::RunOutput& output : outputs) {
        std::vector<unsigned char> text = {'u', 'p', ' ', '4', '2', '\n'};
        text.insert(text.end(), output.data, output.data + output.length);
        prefixed.push_back(make_output(text.data(), text.size()));
    }
    FUZZ_CHECK(estimate(prefixed, UNCAPPED) == uncapped);
    release(prefixed);

    // Every run with the first run's output.
    std::vector<check::RunOutput> same;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        same.push_back(make_output(outputs[0].data, outputs[0].length));
    }
    FUZZ_CHECK(estimate(same, UNCAPPED) == 0.0);
    release(same);
    release(outputs);
    return 0;
}
