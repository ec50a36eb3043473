// SPDX-License-Identifier: ISC
#include "check/fields.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/memory.h"

namespace check {

namespace {

// The z value of a one-sided 99% bound, as the most-common-value estimator
// of the usual entropy-source assessments takes it.
constexpr double CONFIDENCE_Z = 2.576;
// Numbers of more digits may not fit, and their deviations may overflow.
constexpr std::size_t MAX_NUMBER_DIGITS = 18;
// Deviations that correlate at least this much are taken to move together.
constexpr double CORRELATED = 0.5;
// Fewer deviations than this say nothing about how two numbers move.
constexpr int MIN_CORRELATION_SAMPLES = 3;

// A stretch of one run's output; data is null where the run has no such
// line at all.
struct Text {
    const unsigned char* data;
    std::size_t length;
};

bool same_text(const Text& a, const Text& b) {
    if (a.data == nullptr || b.data == nullptr) {
        return a.data == b.data;
    }
    return a.length == b.length && std::memcmp(a.data, b.data, a.length) == 0;
}

struct Token {
    Text text;
    bool number;
};

struct Tokens {
    Token* items;
    int count;
    int capacity;
};

// A field that changes, kept to tell whether another one moves with it.
struct Field {
    double bits;
    int order;  // the field's place in the outputs, for a stable order
    bool number;
    bool counted;
    std::int64_t* deviations;  // numbers: count - 2 of them
    int* classes;              // words: for each run, the first run with its value
};

// The state of one estimate: the runs' lines as they are read, and what
// has been counted.
struct Estimate {
    const RunOutput* outputs;
    int count;
    std::size_t* cursors;  // where each run's next line starts
    Text* lines;           // the current line of each run
    Tokens* tokens;        // the current line of each run, cut up
    Field* fields;
    int field_count;
    int field_capacity;
    double most_bits;
};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next line of run r, without its newline; false when the run has no
// more lines.
bool next_line(Estimate* estimate, int r) {
    const RunOutput& output = estimate->outputs[r];
    std::size_t& cursor = estimate->cursors[r];
    if (cursor >= output.length) {
        estimate->lines[r] = Text{nullptr, 0};
        return false;
    }
    const unsigned char* start = output.data + cursor;
    const auto* end =
        static_cast<const unsigned char*>(std::memchr(start, '\n', output.length - cursor));
    const std::size_t length =
        end == nullptr ? output.length - cursor : static_cast<std::size_t>(end - start);
    estimate->lines[r] = Text{start, length};
    cursor += length + 1;
    return true;
}

void add_token(Tokens* tokens, const unsigned char* data, std::size_t length, bool number) {
    if (tokens->count == tokens->capacity) {
        tokens->capacity = tokens->capacity == 0 ? 64 : tokens->capacity * 2;
        tokens->items = static_cast<Token*>(support::xrealloc(
            tokens->items, static_cast<std::size_t>(tokens->capacity), sizeof(Token)));
    }
    tokens->items[tokens->count++] = Token{Text{data, length}, number};
}

// line cut into numbers and words; blanks only separate them.
void cut(const Text& line, Tokens* tokens) {
    tokens->count = 0;
    std::size_t i = 0;
    while (i < line.length) {
        const unsigned char c = line.data[i];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        const bool number = is_digit(c);
        std::size_t end = i + 1;
        while (end < line.length && !is_blank(line.data[end]) &&
               is_digit(line.data[end]) == number) {
            ++end;
        }
        add_token(tokens, line.data + i, end - i, number);
        i = end;
    }
}

// Whether every run's line has its numbers and words in the same places.
bool aligned(const Estimate& estimate) {
    const Tokens& first = estimate.tokens[0];
    for (int r = 0; r < estimate.count; ++r) {
        const Tokens& tokens = estimate.tokens[r];
        if (estimate.lines[r].data == nullptr || tokens.count != first.count) {
            return false;
        }
        for (int j = 0; j < tokens.count; ++j) {
            if (tokens.items[j].number != first.items[j].number) {
                return false;
            }
        }
    }
    return true;
}

// The most values of count (sorted in place) that are equal.
int most_equal(std::int64_t* values, int count) {
    std::sort(values, values + count);
    int most = 0;
    for (int i = 0, run = 0; i < count; ++i) {
        run = i > 0 && values[i] == values[i - 1] ? run + 1 : 1;
        most = std::max(most, run);
    }
    return most;
}

double number_bits(const std::int64_t* values, int count, std::int64_t* scratch) {
    double bits = INFINITY;
    // The values themselves, their changes, and their deviations from the
    // line between the neighbouring runs: second differences.
    for (int order = 0; order <= 2 && count - order >= 2; ++order) {
        const int n = count - order;
        for (int i = 0; i < n; ++i) {
            scratch[i] = order == 0   ? values[i]
                         : order == 1 ? values[i + 1] - values[i]
                                      : values[i] - 2 * values[i + 1] + values[i + 2];
        }
        bits = std::min(bits, most_common_value_bits(most_equal(scratch, n), n));
    }
    return std::isfinite(bits) ? bits : 0.0;
}

double correlation(const std::int64_t* a, const std::int64_t* b, int n) {
    double mean_a = 0.0;
    double mean_b = 0.0;
    for (int i = 0; i < n; ++i) {
        mean_a += static_cast<double>(a[i]);
        mean_b += static_cast<double>(b[i]);
    }
    mean_a /= n;
    mean_b /= n;
    double ab = 0.0;
    double aa = 0.0;
    double bb = 0.0;
    for (int i = 0; i < n; ++i) {
        const double x = static_cast<double>(a[i]) - mean_a;
        const double y = static_cast<double>(b[i]) - mean_b;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Whether field moves with one already counted: numbers whose deviations
// correlate (with too few of them to tell, any two numbers), or words
// whose values part the runs the same way.
bool moves_with_counted(const Estimate& estimate, const Field& field) {
    const int n = estimate.count - 2;
    for (int i = 0; i < estimate.field_count; ++i) {
        const Field& counted = estimate.fields[i];
        if (!counted.counted || counted.number != field.number) {
            continue;
        }
        if (!field.number) {
            if (std::equal(field.classes, field.classes + estimate.count, counted.classes)) {
                return true;
            }
        } else if (n < MIN_CORRELATION_SAMPLES ||
                   std::fabs(correlation(field.deviations, counted.deviations, n)) >= CORRELATED) {
            return true;
        }
    }
    return false;
}

// Keeps a field of bits that changes; the estimate keeps what it is given.
void keep_field(Estimate* estimate, double bits, std::int64_t* deviations, int* classes) {
    bits = std::min(bits, std::log2(static_cast<double>(estimate->count)));
    if (bits <= 0.0) {
        support::xfree(deviations != nullptr ? static_cast<void*>(deviations) : classes);
        return;
    }
    if (estimate->field_count == estimate->field_capacity) {
        estimate->field_capacity =
            estimate->field_capacity == 0 ? 16 : estimate->field_capacity * 2;
        estimate->fields = static_cast<Field*>(support::xrealloc(
            estimate->fields, static_cast<std::size_t>(estimate->field_capacity), sizeof(Field)));
    }
    estimate->fields[estimate->field_count] =
        Field{bits, estimate->field_count, deviations != nullptr, false, deviations, classes};
    estimate->field_count++;
}

// The fields counted, the richest first, so that of fields that move
// together the one that shows the most counts: a clock's nanoseconds, not
// its seconds, which step with them. Returns the bits, at most most_bits.
double count_fields(Estimate* estimate) {
    // Ties in their order in the outputs; std::sort, unlike a stable sort,
    // needs no memory of its own, and so no C++ runtime.
    std::sort(estimate->fields, estimate->fields + estimate->field_count,
              [](const Field& a, const Field& b) {
                  return a.bits != b.bits ? a.bits > b.bits : a.order < b.order;
              });
    double bits = 0.0;
    for (int i = 0; i < estimate->field_count && bits < estimate->most_bits; ++i) {
        Field& field = estimate->fields[i];
        if (!moves_with_counted(*estimate, field)) {
            field.counted = true;
            bits += field.bits;
        }
    }
    return std::min(bits, estimate->most_bits);
}

// A field of one text per run.
void add_word_field(Estimate* estimate, const Text* texts) {
    const int count = estimate->count;
    auto* classes =
        static_cast<int*>(support::xcalloc(static_cast<std::size_t>(count), sizeof(int)));
    auto* sizes = static_cast<int*>(support::xcalloc(static_cast<std::size_t>(count), sizeof(int)));
    int most = 0;
    for (int r = 0; r < count; ++r) {
        int first = r;
        for (int s = 0; s < r && first == r; ++s) {
            if (classes[s] == s && same_text(texts[r], texts[s])) {
                first = s;
            }
        }
        classes[r] = first;
        most = std::max(most, ++sizes[first]);
    }
    support::xfree(sizes);
    if (most == count) {
        support::xfree(classes);
        return;
    }
    keep_field(estimate, most_common_value_bits(most, count), nullptr, classes);
}

// The whole of text as a number, if it is one of at most
// MAX_NUMBER_DIGITS digits.
bool number_value(const Text& text, std::int64_t* value) {
    if (text.length > MAX_NUMBER_DIGITS) {
        return false;
    }
    *value = 0;
    for (std::size_t i = 0; i < text.length; ++i) {
        *value = *value * 10 + (text.data[i] - '0');
    }
    return true;
}

// Field j of the aligned line: a number when every run has one that fits.
void add_token_field(Estimate* estimate, int j) {
    const int count = estimate->count;
    const auto size = static_cast<std::size_t>(count);
    auto* values = static_cast<std::int64_t*>(support::xcalloc(size, sizeof(std::int64_t)));
    auto* texts = static_cast<Text*>(support::xcalloc(size, sizeof(Text)));
    bool numbers = estimate->tokens[0].items[j].number;
    for (int r = 0; r < count; ++r) {
        texts[r] = estimate->tokens[r].items[j].text;
        numbers = numbers && number_value(texts[r], &values[r]);
    }
    if (!numbers) {
        add_word_field(estimate, texts);
    } else if (!std::all_of(values, values + count,
                            [&](std::int64_t v) { return v == values[0]; })) {
        auto* scratch = static_cast<std::int64_t*>(support::xcalloc(size, sizeof(std::int64_t)));
        const double bits = number_bits(values, count, scratch);
        // scratch then keeps the deviations, to tell whether a later
        // number moves with this one.
        for (int i = 0; i + 2 < count; ++i) {
            scratch[i] = values[i] - 2 * values[i + 1] + values[i + 2];
        }
        keep_field(estimate, bits, scratch, nullptr);
    }
    support::xfree(texts);
    support::xfree(values);
}

// One line position of every run: skipped when it is the same in all,
// else counted as a row of fields or as a single field.
void add_line(Estimate* estimate) {
    const int count = estimate->count;
    bool constant = true;
    for (int r = 1; r < count && constant; ++r) {
        constant = same_text(estimate->lines[r], estimate->lines[0]);
    }
    if (constant) {
        return;
    }
    for (int r = 0; r < count; ++r) {
        if (estimate->lines[r].data != nullptr) {
            cut(estimate->lines[r], &estimate->tokens[r]);
        }
    }
    if (!aligned(*estimate)) {
        add_word_field(estimate, estimate->lines);
        return;
    }
    for (int j = 0; j < estimate->tokens[0].count; ++j) {
        add_token_field(estimate, j);
    }
}

void end_estimate(Estimate* estimate) {
    for (int i = 0; i < estimate->field_count; ++i) {
        const Field& field = estimate->fields[i];
        support::xfree(field.number ? static_cast<void*>(field.deviations) : field.classes);
    }
    if (estimate->fields != nullptr) {
        support::xfree(estimate->fields);
    }
    for (int r = 0; r < estimate->count; ++r) {
        if (estimate->tokens[r].items != nullptr) {
            support::xfree(estimate->tokens[r].items);
        }
    }
    support::xfree(estimate->tokens);
    support::xfree(estimate->lines);
    support::xfree(estimate->cursors);
}

}  // namespace

double most_common_value_bits(int most, int count) {
    if (count < 2) {
        return 0.0;
    }
    const double p = static_cast<double>(most) / count;
    const double upper = std::min(1.0, p + CONFIDENCE_Z * std::sqrt(p * (1.0 - p) / (count - 1)));
    return -std::log2(upper);
}

double conservative_estimate(const RunOutput* outputs, int count, double most_bytes) {
    const auto size = static_cast<std::size_t>(count);
    Estimate estimate = {};
    estimate.outputs = outputs;
    estimate.count = count;
    estimate.cursors = static_cast<std::size_t*>(support::xcalloc(size, sizeof(std::size_t)));
    estimate.lines = static_cast<Text*>(support::xcalloc(size, sizeof(Text)));
    estimate.tokens = static_cast<Tokens*>(support::xcalloc(size, sizeof(Tokens)));
    estimate.most_bits = std::max(most_bytes, 0.0) * 8.0;
    for (;;) {
        bool more = false;
        for (int r = 0; r < count; ++r) {
            more = next_line(&estimate, r) || more;
        }
        if (!more) {
            break;
        }
        add_line(&estimate);
    }
    const double bytes = count_fields(&estimate) / 8.0;
    end_estimate(&estimate);
    return bytes;
}

}  // namespace check
