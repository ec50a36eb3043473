// SPDX-License-Identifier: ISC
#include "entropy/health_tests.h"

namespace entropy {

HealthTests start_health_tests(int repetition_cutoff, int proportion_cutoff) {
    HealthTests tests = {};
    tests.repetition_cutoff = repetition_cutoff;
    tests.proportion_cutoff = proportion_cutoff;
    tests.failure = HEALTH_PASSING;
    return tests;
}

bool test_sample(HealthTests* tests, unsigned char sample) {
    if (tests->failure != HEALTH_PASSING) {
        return false;
    }
    tests->samples++;

    if (tests->samples > 1 && sample == tests->repeated) {
        tests->run++;
    } else {
        tests->repeated = sample;
        tests->run = 1;
    }

    if (tests->window_seen == 0) {
        tests->first = sample;
        tests->matches = 0;
    }
    if (sample == tests->first) {
        tests->matches++;
    }
    tests->window_seen = (tests->window_seen + 1) % ADAPTIVE_PROPORTION_WINDOW;

    if (tests->run >= tests->repetition_cutoff) {
        tests->failure = HEALTH_REPETITION_COUNT;
    } else if (tests->matches >= tests->proportion_cutoff) {
        tests->failure = HEALTH_ADAPTIVE_PROPORTION;
    } else {
        return true;
    }
    tests->failed_at = tests->samples;
    return false;
}

}  // namespace entropy
