// SPDX-License-Identifier: ISC
#include "entropy/jitter_source.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <numeric>

#include "entropy/seed_pool.h"
#include "entropy/system_calls.h"
#include "support/log.h"

namespace entropy {

namespace {

static_assert(JITTER_SAMPLE_BITS > 0.0 && JITTER_SAMPLE_BITS <= 0.5,
              "no raw sample is credited more than half a bit");
static_assert(JITTER_STARTUP_SAMPLES >= 1024 &&
                  JITTER_STARTUP_SAMPLES % ADAPTIVE_PROPORTION_WINDOW == 0,
              "90B's start-up tests cover at least 1024 samples, in whole windows");
static_assert(JITTER_SAMPLES >= JITTER_STARTUP_SAMPLES,
              "a gathering passes the start-up tests before it credits anything");
static_assert(JITTER_REPETITION_CUTOFF == 361 && JITTER_PROPORTION_CUTOFF == 509,
              "the cutoffs that the header and seedwell-check(1) state");

// The memory that the work touches, and how often: a sample costs well under
// a microsecond on current CPUs. It is process-wide, never on the stack.
constexpr std::size_t WORK_AREA_BYTES = 4096;
constexpr int WORK_UPDATES = 64;
alignas(64) unsigned char work_area[WORK_AREA_BYTES];

// One piece of work from state: each update's place follows from the state,
// which every byte read feeds back, so that each access waits for the one
// before it and the path through memory differs from piece to piece.
std::uint32_t work(std::uint32_t state) {
    static_assert(WORK_AREA_BYTES == 1u << 12, "the top 12 bits of the state pick the place");
    for (int i = 0; i < WORK_UPDATES; ++i) {
        state = state * 1664525u + 1013904223u;
        unsigned char& byte = work_area[state >> 20];
        byte = static_cast<unsigned char>(byte + (state >> 12) + 1);
        state ^= byte;
    }
    return state;
}

struct Source {
    bool started = false;
    JitterStatus status = {JITTER_HEALTHY, 0, 0};
    std::int64_t reading = 0;  // the clock's latest reading
    std::uint32_t state = 0;   // where the next piece of work goes
    HealthTests tests = {};
};
Source source;

// Times one piece of work into *delta, the clock's reading stirring where it
// goes. Says what is wrong with the clock, if anything.
JitterVerdict time_work(std::int64_t* delta) {
    source.state = work(source.state ^ static_cast<std::uint32_t>(source.reading));
    const std::int64_t now = sys::monotonic_nsec();
    if (now < 0) {
        return JITTER_CLOCK_UNREADABLE;
    }
    *delta = now - source.reading;
    source.reading = now;
    if (*delta < 0) {
        return JITTER_CLOCK_BACK;
    }
    return *delta == 0 ? JITTER_CLOCK_STILL : JITTER_HEALTHY;
}

// A clock that stands still over one piece of work, goes back, or counts in
// steps that a piece of work spans only a few of gives no sample worth its
// credit: the work's variation falls between its steps.
JitterStatus check_clock() {
    std::int64_t step = 0;
    std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
    for (int i = 0; i < JITTER_CLOCK_CHECK_WORKS; ++i) {
        std::int64_t delta = 0;
        const JitterVerdict verdict = time_work(&delta);
        if (verdict != JITTER_HEALTHY) {
            return JitterStatus{verdict, 0, 0};
        }
        step = std::gcd(step, delta);
        shortest = std::min(shortest, delta);
    }
    if (shortest / step < JITTER_CLOCK_STEPS_PER_WORK) {
        return JitterStatus{JITTER_CLOCK_COARSE, 0, step};
    }
    return JitterStatus{JITTER_HEALTHY, 0, 0};
}

void start_source() {
    if (source.started) {
        return;
    }
    source.started = true;
    source.tests = start_health_tests(JITTER_REPETITION_CUTOFF, JITTER_PROPORTION_CUTOFF);
    source.reading = sys::monotonic_nsec();
    source.status =
        source.reading < 0 ? JitterStatus{JITTER_CLOCK_UNREADABLE, 0, 0} : check_clock();
}

constexpr const char* VERDICT_TEXTS[] = {
    "the source is healthy",
    "the clock cannot be read",
    "the clock does not move over one piece of work",
    "the clock goes back",
    "the clock moves only in steps of",
    "the repetition count test failed",
    "the adaptive proportion test failed",
};
static_assert(sizeof VERDICT_TEXTS / sizeof *VERDICT_TEXTS == JITTER_ADAPTIVE_PROPORTION + 1,
              "one text per verdict");

}  // namespace

JitterStatus jitter_status() { return source.status; }

void describe_jitter(const JitterStatus& status, char* text, std::size_t size) {
    const char* verdict = VERDICT_TEXTS[status.verdict];
    if (status.verdict == JITTER_HEALTHY) {
        std::snprintf(text, size, "%s", verdict);
        return;
    }
    char where[32] = "(clock check)";
    if (status.sample != 0) {
        std::snprintf(where, sizeof where, "at sample %ld", status.sample);
    }
    if (status.verdict == JITTER_CLOCK_COARSE) {
        std::snprintf(text, size, "%s %lld ns %s", verdict, static_cast<long long>(status.step),
                      where);
    } else {
        std::snprintf(text, size, "%s %s", verdict, where);
    }
}

int take_jitter_samples(std::int64_t* deltas, int n) {
    start_source();
    int taken = 0;
    while (taken < n && source.status.verdict == JITTER_HEALTHY) {
        std::int64_t delta = 0;
        const JitterVerdict clock = time_work(&delta);
        if (clock != JITTER_HEALTHY) {
            source.status = JitterStatus{clock, source.tests.samples + 1, 0};
        } else if (!test_sample(&source.tests, raw_sample(delta))) {
            const JitterVerdict failed = source.tests.failure == HEALTH_REPETITION_COUNT
                                             ? JITTER_REPETITION_COUNT
                                             : JITTER_ADAPTIVE_PROPORTION;
            source.status = JitterStatus{failed, source.tests.failed_at, 0};
        } else {
            deltas[taken++] = delta;
        }
    }
    return taken;
}

JitterGathering gather_jitter(JitterSink sink) {
    // Not on the stack: every mode runs under a 64 KiB stack limit.
    static std::int64_t samples[JITTER_SAMPLES];
    const std::int64_t start = sys::monotonic_usec();
    JitterGathering gathering = {};
    gathering.samples = take_jitter_samples(samples, JITTER_SAMPLES);
    gathering.status = source.status;
    if (gathering.status.verdict == JITTER_HEALTHY) {
        gathering.credit = JITTER_SEED_BYTES;
    }
    if (gathering.samples > 0) {
        sink(samples, gathering.samples * static_cast<int>(sizeof *samples), gathering.credit);
    }
    const std::int64_t end = sys::monotonic_usec();
    gathering.usec = start >= 0 && end >= start ? end - start : 0;
    return gathering;
}

double stir_jitter() {
    const JitterGathering gathering = gather_jitter(stir);
    const double msec = static_cast<double>(gathering.usec) / 1000.0;
    if (gathering.status.verdict == JITTER_HEALTHY) {
        support::log_debug2("Timing jitter credited %.2f bytes of entropy in %d samples (%.2f ms)",
                            gathering.credit, gathering.samples, msec);
    } else {
        char reason[JITTER_DESCRIPTION_SIZE];
        describe_jitter(gathering.status, reason, sizeof reason);
        support::log_debug2("Timing jitter credited nothing: %s", reason);
    }
    return gathering.credit;
}

}  // namespace entropy
