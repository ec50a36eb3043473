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
// The most runs x fields that the fields of one line may keep, about 32 MiB:
// an output of nothing but changing tokens would otherwise keep eight bytes
// a byte. Fields past it are not counted, which can only lower the figure.
constexpr std::size_t FIELD_CELLS_MAX = std::size_t{1} << 22;
// The trend of a number is looked for up to the changes of its changes:
// runs two apart are what an evenly stepping clock repeats.
constexpr int MAX_ORDER = 2;
// The most parts of digits and other characters that a token is cut into.
constexpr int MAX_SHAPE_PARTS = 8;
// The key of a line position that a run does not reach.
constexpr std::uint64_t ABSENT = 0;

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

// A run's tokens of the current line.
struct Tokens {
    Text* items;
    int count;
    int capacity;
};

// Arrays of one entry per run, reused from field to field.
struct Scratch {
    int* order;
    int* histogram;
    std::uint64_t* keys;
    std::uint64_t* changes[MAX_ORDER];
    Text* texts;
};

// The state of one estimate: the runs' lines as they are read, and the
// fields that change.
struct Estimate {
    const RunOutput* outputs;
    int count;
    std::size_t* cursors;  // where each run's next line starts
    Text* lines;           // the current line of each run
    Tokens* tokens;        // the current line of each run, cut up
    Grouping* fields;
    int field_count;
    int field_capacity;
    Scratch scratch;
};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_alphanumeric(unsigned char c) { return is_digit(c) || is_letter(c); }
int hex_digit(unsigned char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

template <typename T>
T* allocate(int count) {
    return static_cast<T*>(support::xcalloc(static_cast<std::size_t>(count), sizeof(T)));
}

// FNV-1a: two texts of one key are taken as the same, which can only merge
// classes, never part them.
std::uint64_t text_key(const Text& text) {
    std::uint64_t key = 14695981039346656037u;
    for (std::size_t i = 0; i < text.length; ++i) {
        key = (key ^ text.data[i]) * 1099511628211u;
    }
    return key | 1;  // never ABSENT
}

// The classes of n keys: runs of equal keys share one, numbered from 0.
// Writes them into classes (unless null) and the size of the largest class
// into most; returns how many there are.
int classify(const std::uint64_t* keys, int n, int* classes, int* most, int* order) {
    for (int i = 0; i < n; ++i) {
        order[i] = i;
    }
    // std::sort, unlike a stable sort, needs no memory of its own, and so
    // no C++ runtime.
    std::sort(order, order + n, [keys](int a, int b) { return keys[a] < keys[b]; });
    int id = -1;
    int run = 0;
    *most = 0;
    for (int k = 0; k < n; ++k) {
        if (k == 0 || keys[order[k]] != keys[order[k - 1]]) {
            ++id;
            run = 0;
        }
        if (classes != nullptr) {
            classes[order[k]] = id;
        }
        *most = std::max(*most, ++run);
    }
    return id + 1;
}

// The most-common-value bits of the classes of runs first to count - 1.
double classes_bits(const int* classes, int first, int count, int* histogram) {
    std::fill(histogram, histogram + count, 0);
    int most = 0;
    for (int i = first; i < count; ++i) {
        most = std::max(most, ++histogram[classes[i]]);
    }
    return most_common_value_bits(most, count - first);
}

// Into out, the classes of the runs alike in both a and b; returns how many.
int meet(const int* a, const int* b, int count, int* out, Scratch* scratch) {
    for (int i = 0; i < count; ++i) {
        scratch->keys[i] = static_cast<std::uint64_t>(a[i]) << 32 | static_cast<unsigned>(b[i]);
    }
    int most;
    return classify(scratch->keys, count, out, &most, scratch->order);
}

// The parts, richest first, each counted where it parts the runs more
// finely than those counted before it; into whole, the grouping that the
// counted ones make together.
void combine(const Grouping* parts, int n, int count, Scratch* scratch, Grouping* whole) {
    whole->count = count;
    whole->first = 0;
    whole->values = allocate<int>(count);
    whole->residuals = allocate<int>(count);
    whole->bits = 0.0;
    int* ranked = allocate<int>(std::max(n, 1));
    for (int i = 0; i < n; ++i) {
        ranked[i] = i;
    }
    std::sort(ranked, ranked + n, [parts](int a, int b) {
        return parts[a].bits != parts[b].bits ? parts[a].bits > parts[b].bits : a < b;
    });
    int* met = allocate<int>(count);
    int classes = 1;
    bool counted = false;
    for (int k = 0; k < n; ++k) {
        const Grouping& part = parts[ranked[k]];
        if (!(part.bits > 0.0)) {
            continue;
        }
        const int finer = meet(whole->values, part.values, count, met, scratch);
        if (finer == classes) {
            continue;
        }
        classes = finer;
        std::swap(whole->values, met);
        meet(whole->residuals, part.residuals, count, met, scratch);
        std::swap(whole->residuals, met);
        whole->first = std::max(whole->first, part.first);
        counted = true;
    }
    if (counted) {
        whole->bits =
            std::min(classes_bits(whole->values, 0, count, scratch->histogram),
                     classes_bits(whole->residuals, whole->first, count, scratch->histogram));
    }
    support::xfree(met);
    support::xfree(ranked);
}

// The order (0 to MAX_ORDER) under which keys, taken as numbers, repeat
// most: their values, their changes or the changes of those, compared over
// the runs that all of them cover, so that a higher order does not win by
// having fewer runs to show. Ties go to the lower order. The changes are
// left in the scratch arrays.
int trend_order(const std::uint64_t* keys, int count, Scratch* scratch) {
    if (count <= MAX_ORDER) {
        return 0;
    }
    const std::uint64_t* previous = keys;
    for (int order = 1; order <= MAX_ORDER; ++order) {
        std::uint64_t* changes = scratch->changes[order - 1];
        for (int i = order; i < count; ++i) {
            changes[i] = previous[i] - previous[i - 1];
        }
        previous = changes;
    }
    int best = 0;
    int best_most = 0;
    for (int order = 0; order <= MAX_ORDER; ++order) {
        const std::uint64_t* series = order == 0 ? keys : scratch->changes[order - 1];
        int most;
        classify(series + MAX_ORDER, count - MAX_ORDER, nullptr, &most, scratch->order);
        if (most > best_most) {
            best = order;
            best_most = most;
        }
    }
    return best;
}

// The field of one key per run (numbers modulo 2^64 when numeric), with
// its trend gone; its bits are 0 when it shows nothing.
Grouping make_field(const std::uint64_t* keys, bool numeric, int count, Scratch* scratch) {
    Grouping field = {count, 0, allocate<int>(count), allocate<int>(count), 0.0};
    int most_values;
    classify(keys, count, field.values, &most_values, scratch->order);
    field.first = numeric ? trend_order(keys, count, scratch) : 0;
    const std::uint64_t* residuals = field.first == 0 ? keys : scratch->changes[field.first - 1];
    int most_residuals;
    classify(residuals + field.first, count - field.first, field.residuals + field.first,
             &most_residuals, scratch->order);
    field.bits = std::min(most_common_value_bits(most_values, count),
                          most_common_value_bits(most_residuals, count - field.first));
    return field;
}

// Whether the estimate may keep one more field.
bool has_room(const Estimate& estimate) {
    return static_cast<std::size_t>(estimate.field_count + 1) *
               static_cast<std::size_t>(estimate.count) <=
           FIELD_CELLS_MAX;
}

// Keeps field if it shows something; else releases it.
void keep_field(Estimate* estimate, Grouping field) {
    if (!(field.bits > 0.0)) {
        release_grouping(&field);
        return;
    }
    if (estimate->field_count == estimate->field_capacity) {
        estimate->field_capacity =
            estimate->field_capacity == 0 ? 16 : estimate->field_capacity * 2;
        estimate->fields = static_cast<Grouping*>(
            support::xrealloc(estimate->fields, static_cast<std::size_t>(estimate->field_capacity),
                              sizeof(Grouping)));
    }
    estimate->fields[estimate->field_count++] = field;
}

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

void add_token(Tokens* tokens, const unsigned char* data, std::size_t length) {
    if (tokens->count == tokens->capacity) {
        tokens->capacity = tokens->capacity == 0 ? 64 : tokens->capacity * 2;
        tokens->items = static_cast<Text*>(support::xrealloc(
            tokens->items, static_cast<std::size_t>(tokens->capacity), sizeof(Text)));
    }
    tokens->items[tokens->count++] = Text{data, length};
}

// line cut into tokens: runs of letters and digits, with one decimal point
// between digits of a number, and single marks; blanks only separate them.
void cut(const Text& line, Tokens* tokens) {
    tokens->count = 0;
    for (std::size_t i = 0; i < line.length;) {
        const unsigned char c = line.data[i];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (is_alphanumeric(c)) {
            bool digits = is_digit(c);
            bool point = false;
            while (end < line.length) {
                const unsigned char d = line.data[end];
                if (is_alphanumeric(d)) {
                    digits = digits && is_digit(d);
                } else if (!(d == '.' && digits && !point && end + 1 < line.length &&
                             is_digit(line.data[end + 1]))) {
                    break;
                } else {
                    point = true;
                }
                ++end;
            }
        }
        add_token(tokens, line.data + i, end - i);
        i = end;
    }
}

// text as a number modulo 2^64 in base: its digits, a decimal point
// skipped in base 10 and a leading 0x taken in base 16; false when it is
// none.
bool number_key(const Text& text, int base, std::uint64_t* key) {
    std::size_t i = 0;
    if (base == 16 && text.length > 2 && text.data[0] == '0' &&
        (text.data[1] == 'x' || text.data[1] == 'X')) {
        i = 2;
    }
    *key = 0;
    bool digits = false;
    for (; i < text.length; ++i) {
        if (base == 10 && text.data[i] == '.') {
            continue;
        }
        const int digit = hex_digit(text.data[i]);
        if (digit < 0 || digit >= base) {
            return false;
        }
        *key = *key * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        digits = true;
    }
    return digits;
}

// The parts of text that alternate between digits and other characters,
// into parts; returns how many there are, or -1 for more than
// MAX_SHAPE_PARTS.
int shape_parts(const Text& text, Text parts[MAX_SHAPE_PARTS]) {
    int n = 0;
    for (std::size_t i = 0; i < text.length;) {
        std::size_t end = i + 1;
        while (end < text.length && is_digit(text.data[end]) == is_digit(text.data[i])) {
            ++end;
        }
        if (n == MAX_SHAPE_PARTS) {
            return -1;
        }
        parts[n++] = Text{text.data + i, end - i};
        i = end;
    }
    return n;
}

// Whether every text is a number in base, with the keys into keys.
bool numbers(const Text* texts, int count, int base, std::uint64_t* keys) {
    for (int r = 0; r < count; ++r) {
        if (!number_key(texts[r], base, &keys[r])) {
            return false;
        }
    }
    return true;
}

// The column's tokens as numbers in every base that reads them all, the
// one in which they show least kept: a counter shows its trend only in the
// base it counts in. False when no base reads them.
bool add_numbers(Estimate* estimate, const Text* texts) {
    constexpr int BASES[] = {10, 8, 16};
    Grouping best = {};
    bool read = false;
    for (int base : BASES) {
        if (!numbers(texts, estimate->count, base, estimate->scratch.keys)) {
            continue;
        }
        Grouping field =
            make_field(estimate->scratch.keys, true, estimate->count, &estimate->scratch);
        if (!read || field.bits < best.bits) {
            std::swap(best, field);
        }
        release_grouping(&field);
        read = true;
    }
    if (read) {
        keep_field(estimate, best);
    }
    return read;
}

// How many parts of digits and other characters every text has alike,
// at least two; else 0.
int common_shape(const Text* texts, int count) {
    Text parts[MAX_SHAPE_PARTS];
    const int n = shape_parts(texts[0], parts);
    if (n < 2) {
        return 0;
    }
    Text other[MAX_SHAPE_PARTS];
    for (int r = 1; r < count; ++r) {
        if (shape_parts(texts[r], other) != n ||
            is_digit(*other[0].data) != is_digit(*parts[0].data)) {
            return 0;
        }
    }
    return n;
}

// A column of one token per run: a number in base 10 or 16, the fields of
// the shape that all its tokens share, or a word.
void add_column(Estimate* estimate, const Text* texts) {
    const int count = estimate->count;
    if (!has_room(*estimate) || add_numbers(estimate, texts)) {
        return;
    }
    const int shape = common_shape(texts, count);
    if (shape != 0) {
        Text* column = allocate<Text>(count);
        Text parts[MAX_SHAPE_PARTS];
        for (int p = 0; p < shape; ++p) {
            for (int r = 0; r < count; ++r) {
                shape_parts(texts[r], parts);
                column[r] = parts[p];
            }
            // A part is all digits or none: it has no shape of its own left
            // to cut.
            add_column(estimate, column);
        }
        support::xfree(column);
        return;
    }
    std::uint64_t* keys = estimate->scratch.keys;
    for (int r = 0; r < count; ++r) {
        keys[r] = text_key(texts[r]);
    }
    keep_field(estimate, make_field(keys, false, count, &estimate->scratch));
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
    bool aligned = true;
    for (int r = 0; r < count && aligned; ++r) {
        aligned = estimate->lines[r].data != nullptr;
        if (aligned) {
            cut(estimate->lines[r], &estimate->tokens[r]);
            aligned = estimate->tokens[r].count == estimate->tokens[0].count;
        }
    }
    Text* texts = estimate->scratch.texts;
    if (!aligned) {
        std::uint64_t* keys = estimate->scratch.keys;
        for (int r = 0; r < count; ++r) {
            keys[r] = estimate->lines[r].data == nullptr ? ABSENT : text_key(estimate->lines[r]);
        }
        if (has_room(*estimate)) {
            keep_field(estimate, make_field(keys, false, count, &estimate->scratch));
        }
        return;
    }
    for (int j = 0; j < estimate->tokens[0].count; ++j) {
        bool same = true;
        for (int r = 0; r < count; ++r) {
            texts[r] = estimate->tokens[r].items[j];
            same = same && same_text(texts[r], texts[0]);
        }
        if (!same) {
            add_column(estimate, texts);
        }
    }
}

void begin_scratch(Scratch* scratch, int count) {
    scratch->order = allocate<int>(count);
    scratch->histogram = allocate<int>(count);
    scratch->keys = allocate<std::uint64_t>(count);
    for (std::uint64_t*& changes : scratch->changes) {
        changes = allocate<std::uint64_t>(count);
    }
    scratch->texts = allocate<Text>(count);
}

void end_scratch(Scratch* scratch) {
    for (std::uint64_t* changes : scratch->changes) {
        support::xfree(changes);
    }
    support::xfree(scratch->texts);
    support::xfree(scratch->keys);
    support::xfree(scratch->histogram);
    support::xfree(scratch->order);
}

void end_estimate(Estimate* estimate) {
    for (int i = 0; i < estimate->field_count; ++i) {
        release_grouping(&estimate->fields[i]);
    }
    if (estimate->fields != nullptr) {
        support::xfree(estimate->fields);
    }
    for (int r = 0; r < estimate->count; ++r) {
        if (estimate->tokens[r].items != nullptr) {
            support::xfree(estimate->tokens[r].items);
        }
    }
    end_scratch(&estimate->scratch);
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

double conservative_estimate(const RunOutput* outputs, int count, double most_bytes,
                             Grouping* grouping) {
    Estimate estimate = {};
    estimate.outputs = outputs;
    estimate.count = count;
    estimate.cursors = allocate<std::size_t>(count);
    estimate.lines = allocate<Text>(count);
    estimate.tokens = allocate<Tokens>(count);
    begin_scratch(&estimate.scratch, count);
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
    Grouping whole;
    combine(estimate.fields, estimate.field_count, count, &estimate.scratch, &whole);
    end_estimate(&estimate);
    whole.bits = std::min(whole.bits, std::max(most_bytes, 0.0) * 8.0);
    const double bytes = whole.bits / 8.0;
    if (grouping != nullptr) {
        *grouping = whole;
    } else {
        release_grouping(&whole);
    }
    return bytes;
}

double joint_bits(const Grouping* groupings, int lines) {
    if (lines == 0) {
        return 0.0;
    }
    const int count = groupings[0].count;
    Scratch scratch;
    begin_scratch(&scratch, count);
    Grouping whole;
    combine(groupings, lines, count, &scratch, &whole);
    end_scratch(&scratch);
    release_grouping(&whole);
    return whole.bits;
}

void release_grouping(Grouping* grouping) {
    if (grouping->values != nullptr) {
        support::xfree(grouping->values);
    }
    if (grouping->residuals != nullptr) {
        support::xfree(grouping->residuals);
    }
    grouping->values = nullptr;
    grouping->residuals = nullptr;
}

}  // namespace check
