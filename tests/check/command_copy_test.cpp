// SPDX-License-Identifier: ISC
#include "check/command_copy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entropy/command_file.h"
#include "program.h"
#include "support/log.h"
#include "support/memory.h"

namespace {

struct Loaded {
    int line_number;
    std::string path;
    double estimate;
};

// The records that seedwell's loader reads from the file at path.
std::vector<Loaded> load(const std::string& path) {
    (void)entropy::load_entropy_commands(path.c_str());
    std::vector<Loaded> records;
    for (entropy::EntropyCommand* c = entropy::entropy_commands; c->path != nullptr; ++c) {
        records.push_back({c->line_number, c->path, c->estimate});
        support::xfree(c->path);
        support::xfree(c->command_string);
        for (char** arg = c->args; *arg != nullptr; ++arg) {
            support::xfree(*arg);
        }
    }
    support::xfree(entropy::entropy_commands);
    entropy::entropy_commands = nullptr;
    return records;
}

check::LineCheck ran_line(int line_number, double suggested) {
    check::LineCheck row = {};
    row.line_number = line_number;
    row.loaded = true;
    row.ran = true;
    row.suggested = suggested;
    return row;
}

// The copy of text with rows, as the loader reads it back.
struct Copy {
    std::string text;
    std::vector<Loaded> records;
};

Copy copy_of(const std::string& text, const std::vector<check::LineCheck>& rows) {
    support::log_init(nullptr, support::INFO, support::USER, 1);
    const std::string dir = harness::make_temp_dir();
    harness::write_file(dir + "/commands", text);
    EXPECT_TRUE(check::write_suggested_copy((dir + "/commands").c_str(), (dir + "/copy").c_str(),
                                            rows.data(), static_cast<int>(rows.size())));
    Copy copy = {harness::read_file(dir + "/copy"), load(dir + "/copy")};
    harness::remove_tree(dir);
    return copy;
}

TEST(SuggestedCopy, ANulByteKeepsTheRestOfItsLine) {
    // The loader reads a line up to its NUL; the copy keeps what follows,
    // the newline too, or the next line would join this one.
    const std::string text = std::string("# note\0 more\n", 13) + "\"ps\" /bin/ps 0.5\n" +
                             std::string("\"df\" /bin/df 0.5\0 junk\n", 23);
    const Copy copy = copy_of(text, {ran_line(2, 0.125), ran_line(3, 0.25)});
    EXPECT_EQ(copy.text, std::string("# note\0 more\n", 13) + "\"ps\" /bin/ps 0.125\n" +
                             std::string("\"df\" /bin/df 0.25\0 junk\n", 24));
    ASSERT_EQ(copy.records.size(), 2u);
    EXPECT_EQ(copy.records[0].line_number, 2);
    EXPECT_EQ(copy.records[0].estimate, 0.125);
    EXPECT_EQ(copy.records[1].estimate, 0.25);
}

TEST(SuggestedCopy, ALongLineKeepsTheLoadersPiecesInPlace) {
    // The loader takes 1023 bytes of a line at a time, each as a line of its
    // own: here a command padded to the full 1023 and a second one right
    // after it. A shorter estimate in the first must not pull the second in.
    std::string first = "\"x\" /bin/x 0.1234";
    first.resize(1023, ' ');
    const std::string text = first + "\"y\" /bin/y 0.25\n" + "\"z\" /bin/z 0.75\n";
    const Copy copy = copy_of(text, {ran_line(1, 0.5), ran_line(2, 0.0625), ran_line(3, 0.5)});
    ASSERT_EQ(copy.records.size(), 3u);
    const double estimates[] = {0.5, 0.0625, 0.5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copy.records[i].line_number, i + 1);
        EXPECT_EQ(copy.records[i].estimate, estimates[i]);
    }
    EXPECT_EQ(copy.records[1].path, "/bin/y");
    std::string padded = "\"x\" /bin/x 0.5";
    padded.resize(1023, ' ');
    EXPECT_EQ(copy.text, padded + "\"y\" /bin/y 0.0625\n\"z\" /bin/z 0.5\n");
}

TEST(SuggestedCopy, ALineWithoutRoomForItsEstimateStaysAsItWas) {
    // A longer estimate takes the blanks after the old one; without them
    // it would push the line past the loader's 1023 bytes.
    std::string full = "\"" + std::string(1000, 'a') + "\" /bin/a 0.5";
    const std::size_t estimate_at = full.size() - 3;
    full.resize(1022, ' ');
    const Copy copy = copy_of(full + "\n\"b\" /bin/b 0.5\n", {ran_line(1, 0.1234)});
    EXPECT_EQ(copy.text.substr(0, 1023),
              full.substr(0, estimate_at) + "0.1234" + std::string(6, ' ') + "\n");
    ASSERT_EQ(copy.records.size(), 2u);
    EXPECT_EQ(copy.records[0].estimate, 0.1234);
    EXPECT_EQ(copy.records[1].line_number, 2);
    EXPECT_EQ(copy.records[1].estimate, 0.5);

    const std::string dense = "\"" + std::string(1007, 'a') + "\" /bin/a 0.5";
    const std::string tight = dense + "\n\"b\" /bin/b 0.5\n";
    ASSERT_EQ(dense.size() + 1, 1021u);
    const Copy kept = copy_of(tight, {ran_line(1, 0.1234), ran_line(2, 0.1234)});
    EXPECT_EQ(kept.text, dense + "\n\"b\" /bin/b 0.1234\n");
    ASSERT_EQ(kept.records.size(), 2u);
    EXPECT_EQ(kept.records[0].estimate, 0.5);
    EXPECT_EQ(kept.records[1].estimate, 0.1234);
}

}  // namespace
