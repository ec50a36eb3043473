// SPDX-License-Identifier: ISC
#include "check/jitter_check.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include <openssl/evp.h>

#include "entropy/jitter_source.h"
#include "entropy/transfer.h"
#include "support/log.h"

namespace check {

namespace {

// Hashes the samples as the pool does, so that the time of a gathering is
// what a seeding spends on it; nothing keeps the hash.
EVP_MD_CTX* hash;

void hash_samples(const void* bytes, int length, double) {
    if (hash != nullptr) {
        EVP_DigestUpdate(hash, bytes, static_cast<std::size_t>(length));
    }
}

bool passed_startup(const entropy::JitterStatus& status) {
    return status.verdict == entropy::JITTER_HEALTHY ||
           status.sample > entropy::JITTER_STARTUP_SAMPLES;
}

}  // namespace

int record_jitter_samples(long count) {
    // Not on the stack: every mode runs under a 64 KiB stack limit.
    static std::int64_t deltas[entropy::JITTER_STARTUP_SAMPLES];
    static unsigned char raw[entropy::JITTER_STARTUP_SAMPLES];
    for (long left = count; left > 0;) {
        const int asked = left < entropy::JITTER_STARTUP_SAMPLES ? static_cast<int>(left)
                                                                 : entropy::JITTER_STARTUP_SAMPLES;
        const int taken = entropy::take_jitter_samples(deltas, asked);
        for (int i = 0; i < taken; ++i) {
            raw[i] = entropy::raw_sample(deltas[i]);
        }
        const auto n = static_cast<std::size_t>(taken);
        errno = ETIMEDOUT;
        if (entropy::write_all(STDOUT_FILENO, raw, n) != n) {
            support::log_error("Couldn't write the samples: %s", std::strerror(errno));
            return 1;
        }
        if (taken < asked) {
            char reason[entropy::JITTER_DESCRIPTION_SIZE];
            entropy::describe_jitter(entropy::jitter_status(), reason, sizeof reason);
            support::log_error("The timing-jitter source failed: %s", reason);
            return 1;
        }
        left -= taken;
    }
    return 0;
}

void print_jitter_report(std::FILE* out, bool json) {
    hash = EVP_MD_CTX_new();
    if (hash != nullptr && EVP_DigestInit_ex(hash, EVP_sha512(), nullptr) != 1) {
        EVP_MD_CTX_free(hash);
        hash = nullptr;
    }
    const entropy::JitterGathering gathering = entropy::gather_jitter(hash_samples);
    EVP_MD_CTX_free(hash);
    hash = nullptr;

    const bool healthy = gathering.status.verdict == entropy::JITTER_HEALTHY;
    const bool startup = passed_startup(gathering.status);
    const double msec = static_cast<double>(gathering.usec) / 1000.0;
    char reason[entropy::JITTER_DESCRIPTION_SIZE];
    entropy::describe_jitter(gathering.status, reason, sizeof reason);
    if (json) {
        std::fprintf(out,
                     "{\"kind\":\"jitter\",\"startup_passed\":%s,\"healthy\":%s,"
                     "\"bits_per_sample\":%.4f,\"samples\":%d,\"credit\":%.2f,\"msec\":%.2f,"
                     "\"problem\":",
                     startup ? "true" : "false", healthy ? "true" : "false",
                     entropy::JITTER_SAMPLE_BITS, gathering.samples, gathering.credit, msec);
        if (healthy) {
            std::fputs("null}\n", out);
        } else {
            std::fprintf(out, "\"%s\"}\n", reason);
        }
        return;
    }
    std::fprintf(out, "timing-jitter source: start-up tests %s, %.4f bits a sample, ",
                 startup ? "passed" : "failed", entropy::JITTER_SAMPLE_BITS);
    if (healthy) {
        std::fprintf(out, "%d bytes in %d samples and %.2f ms\n", entropy::JITTER_SEED_BYTES,
                     gathering.samples, msec);
    } else {
        std::fprintf(out, "no credit: %s\n", reason);
    }
}

}  // namespace check
