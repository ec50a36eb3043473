// SPDX-License-Identifier: ISC
#include "jitter_clock.h"

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <iterator>

#include "entropy/system_calls.h"

namespace fakes {

namespace {

ClockMoves moves;
std::int64_t reading;
long reads;

std::int64_t scripted_clock() {
    if (reads > 0) {
        reading += moves(reads);
    }
    reads++;
    return reading;
}

}  // namespace

const std::vector<unsigned char>& recorded_samples() {
    static const std::vector<unsigned char> samples = [] {
        std::ifstream file(JITTER_SAMPLES_FIXTURE, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>());
    }();
    return samples;
}

std::int64_t healthy(long read) {
    const std::vector<unsigned char>& samples = recorded_samples();
    return 256 + samples[static_cast<std::size_t>(read - 1) % samples.size()];
}

void use_clock(ClockMoves clock_moves, long fail_read) {
    moves = clock_moves;
    reading = 1000000000;
    reads = 0;
    entropy::system_calls.monotonic_nsec = scripted_clock;
    if (fail_read != 0) {
        entropy::fail_system_call(entropy::CALL_MONOTONIC_NSEC, static_cast<int>(fail_read), EIO);
    }
}

long clock_reads() { return reads; }

std::int64_t clock_move(long read) { return moves(read); }

}  // namespace fakes
