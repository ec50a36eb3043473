// SPDX-License-Identifier: ISC
#include "check/information.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <lzma.h>

#include "support/log.h"
#include "support/memory.h"

namespace check {

namespace {

// The size of data compressed as a raw LZMA stream: no container and no
// chunks, so that nothing but the coded data and its end mark is counted,
// and a small output is never stored uncompressed instead, as LZMA2 would
// store it, which would count its every byte.
//
// Command outputs are text whose byte positions carry no alignment, so the
// literal coder gets no context bits (lc, lp and pb 0): with few runs to
// learn from, one set of probabilities learns the alphabet soonest. The
// dictionary holds all the runs, and the longest match length lets the text
// that a run repeats from another be coded as few long matches.
std::size_t compressed_size(const unsigned char* data, std::size_t length, std::size_t dictionary) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6) != 0) {
        support::log_fatal("Couldn't set up the compressor");
    }
    options.dict_size =
        static_cast<std::uint32_t>(std::max<std::size_t>(dictionary, LZMA_DICT_SIZE_MIN));
    options.lc = 0;
    options.lp = 0;
    options.pb = 0;
    options.nice_len = 273;
    options.mf = LZMA_MF_BT4;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    // Only the size counts, so the coded data passes through one small
    // buffer: output that does not compress grows past any bound that the
    // library gives for its containers, and it needs no room of its own.
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret result = lzma_raw_encoder(&stream, filters);
    std::size_t out_length = 0;
    if (result == LZMA_OK) {
        stream.next_in = data;
        stream.avail_in = length;
        // Small, so that the check runs on a small stack.
        std::uint8_t out[4 * 1024];
        do {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            result = lzma_code(&stream, LZMA_FINISH);
            out_length += sizeof out - stream.avail_out;
        } while (result == LZMA_OK);
    }
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) {
        support::log_fatal("Couldn't compress command output: liblzma error %d",
                           static_cast<int>(result));
    }
    return out_length;
}

// Concatenates the outputs, skipping the one at index skip (-1 for none),
// into buffer; returns the length.
std::size_t concatenate(const RunOutput* outputs, int count, int skip, unsigned char* buffer) {
    std::size_t length = 0;
    for (int i = 0; i < count; ++i) {
        if (i != skip && outputs[i].length != 0) {
            std::memcpy(buffer + length, outputs[i].data, outputs[i].length);
            length += outputs[i].length;
        }
    }
    return length;
}

}  // namespace

Information measured_information(const RunOutput* outputs, int count) {
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += outputs[i].length;
    }
    // One byte more, so that no output at all still makes a block.
    auto* buffer = static_cast<unsigned char*>(support::xmalloc(total + 1));
    std::size_t all = compressed_size(buffer, concatenate(outputs, count, -1, buffer), total);

    auto* added =
        static_cast<long*>(support::xcalloc(static_cast<std::size_t>(count), sizeof(long)));
    for (int i = 0; i < count; ++i) {
        std::size_t others = compressed_size(buffer, concatenate(outputs, count, i, buffer), total);
        added[i] = std::max(static_cast<long>(all) - static_cast<long>(others), 0L);
    }
    std::sort(added, added + count);
    Information information = {static_cast<int>(added[(count - 1) / 2]), static_cast<int>(added[0]),
                               static_cast<int>(added[count - 1])};
    support::xfree(added);
    support::xfree(buffer);
    return information;
}

}  // namespace check
