// SPDX-License-Identifier: ISC
#include "check/information.h"

#include <algorithm>
#include <cstdint>

#include <lzma.h>

#include "support/log.h"

namespace check {

namespace {

// The compressor looks this far back. Many runs of even a long output fit,
// so a run is coded against the runs just before it; a longer look back
// could only lower the figure, and the encoder needs about twelve times its
// dictionary.
constexpr std::size_t DICTIONARY_MAX = 4 * 1024 * 1024;

[[noreturn]] void compressor_failed(lzma_ret result) {
    support::log_fatal("Couldn't compress command output: liblzma error %d",
                       static_cast<int>(result));
}

// Codes what the stream holds, into one small buffer: only the size counts,
// and output that does not compress grows past any bound that the library
// gives for its containers. Returns the bytes coded.
std::size_t code(lzma_stream* stream, lzma_action action) {
    // Small, so that the check runs on a small stack.
    std::uint8_t out[4 * 1024];
    std::size_t coded = 0;
    for (;;) {
        stream->next_out = out;
        stream->avail_out = sizeof out;
        const lzma_ret result = lzma_code(stream, action);
        coded += sizeof out - stream->avail_out;
        if (result == LZMA_STREAM_END) {
            return coded;
        }
        if (result != LZMA_OK) {
            compressor_failed(result);
        }
        if (action == LZMA_RUN && stream->avail_in == 0) {
            return coded;
        }
    }
}

// The size of the count outputs concatenated in order and compressed as
// one raw LZMA stream: no container and no chunks, so that nothing but the
// coded data and its end mark is counted, and a small output is never stored
// uncompressed instead, as LZMA2 would store it, which would count its every
// byte.
//
// Command outputs are text whose byte positions carry no alignment, so the
// literal coder gets no context bits (lc, lp and pb 0): with few runs to
// learn from, one set of probabilities learns the alphabet soonest. The
// longest match length lets the text that a run repeats from another be
// coded as few long matches.
std::size_t compressed_size(const RunOutput* outputs, int count, std::size_t dictionary) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6) != 0) {
        support::log_fatal("Couldn't set up the compressor");
    }
    options.dict_size = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(dictionary, LZMA_DICT_SIZE_MIN, DICTIONARY_MAX));
    options.lc = 0;
    options.lp = 0;
    options.pb = 0;
    options.nice_len = 273;
    options.mf = LZMA_MF_BT4;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret result = lzma_raw_encoder(&stream, filters);
    if (result != LZMA_OK) {
        compressor_failed(result);
    }
    std::size_t size = 0;
    for (int i = 0; i < count; ++i) {
        stream.next_in = outputs[i].data;
        stream.avail_in = outputs[i].length;
        if (outputs[i].length != 0) {
            size += code(&stream, LZMA_RUN);
        }
    }
    size += code(&stream, LZMA_FINISH);
    lzma_end(&stream);
    return size;
}

}  // namespace

double measured_information(const RunOutput* outputs, int count) {
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += outputs[i].length;
    }
    const std::size_t all = compressed_size(outputs, count, total);
    const std::size_t first = compressed_size(outputs, 1, total);
    return all > first ? static_cast<double>(all - first) / (count - 1) : 0.0;
}

}  // namespace check
