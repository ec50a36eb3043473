// SPDX-License-Identifier: ISC
// The continuous health tests of NIST SP 800-90B (4.4) over a noise source's
// 8-bit raw samples: the repetition count test and the adaptive proportion
// test. Their cutoffs follow from the entropy H in bits that each sample is
// credited with and from a false-alarm rate alpha = 2^-alpha_log2, as 90B
// 4.4.1 and 4.4.2 give them; a test whose cutoff a healthy source reaches
// with a probability of at most alpha per sample (or window) flags it.
#pragma once

namespace entropy {

// The adaptive proportion test's window for samples wider than one bit.
inline constexpr int ADAPTIVE_PROPORTION_WINDOW = 512;

namespace health_detail {

// 2^-x for x from 0 to 1, by the series of e^-(x ln 2), so that the cutoffs
// are constants of every compiler (the library's exp2 is not constexpr).
constexpr double exp2_negative(double x) {
    constexpr double LN2 = 0.693147180559945309417;
    const double y = -x * LN2;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 30; ++k) {
        term *= y / k;
        sum += term;
    }
    return sum;
}

constexpr double power(double base, int exponent) {
    double result = 1.0;
    for (int i = 0; i < exponent; ++i) {
        result *= base;
    }
    return result;
}

}  // namespace health_detail

// 90B 4.4.1: C = 1 + ceil(alpha_log2 / H). C equal samples in a row fail.
constexpr int repetition_count_cutoff(double bits, int alpha_log2) {
    const double runs = alpha_log2 / bits;
    const int whole = static_cast<int>(runs);
    return 1 + (whole < runs ? whole + 1 : whole);
}

// 90B 4.4.2: C = 1 + CRITBINOM(W, 2^-H, 1 - alpha), the smallest count c for
// which P(X >= c) <= alpha, X binomial over the window's W samples with
// p = 2^-H, for H from 0 to 1. C samples of a window equal to its first
// fail; W + 1 means that no window can. The tail is summed from the top,
// whose terms are small (2^-512 at the least) but never underflow.
constexpr int adaptive_proportion_cutoff(double bits, int alpha_log2) {
    constexpr int W = ADAPTIVE_PROPORTION_WINDOW;
    const double p = health_detail::exp2_negative(bits);
    const double alpha = health_detail::power(0.5, alpha_log2);
    double term = health_detail::power(p, W);  // P(X = W)
    double tail = 0.0;
    for (int c = W; c >= 0; --c) {
        tail += term;
        if (tail > alpha) {
            return c + 1;
        }
        term *= c / (W - c + 1.0) * (1.0 - p) / p;  // P(X = c - 1) from P(X = c)
    }
    return 0;
}

enum HealthFailure : int {
    HEALTH_PASSING,
    HEALTH_REPETITION_COUNT,
    HEALTH_ADAPTIVE_PROPORTION,
};

// Both tests' state over the samples so far. Plain data: start it with
// start_health_tests.
struct HealthTests {
    int repetition_cutoff;
    int proportion_cutoff;
    long samples;            // samples tested so far
    unsigned char repeated;  // the sample that the current run repeats
    int run;                 // that run's length
    unsigned char first;     // the current window's first sample
    int window_seen;         // samples of that window so far, 0 before its first
    int matches;             // of them equal to its first, that one included
    HealthFailure failure;   // the first test that failed, for good
    long failed_at;          // the sample that failed it, counted from 1
};

[[nodiscard]] HealthTests start_health_tests(int repetition_cutoff, int proportion_cutoff);

// Runs both tests over one more sample. Returns false when this sample
// fails one of them, and for every sample after a failure, which stays.
[[nodiscard]] bool test_sample(HealthTests* tests, unsigned char sample);

}  // namespace entropy
