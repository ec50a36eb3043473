// SPDX-License-Identifier: ISC
#include "entropy/output_buffer.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "entropy/system_calls.h"
#include "memory_map.h"

namespace {

using entropy::HUGE_PAGE_BYTES;
using entropy::OUTPUT_STIR_BYTES;

// What reached the generator: each call's block, length and credit.
struct Stir {
    const void* buffer;
    int length;
    double credit;
};
std::vector<Stir> stirs;

void record_stir(const void* buffer, int length, double credit) {
    stirs.push_back(Stir{buffer, length, credit});
}

class OutputBufferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stirs.clear();
        entropy::system_calls.rand_add = record_stir;
    }
    void TearDown() override { entropy::restore_system_calls(); }
};

TEST_F(OutputBufferTest, OnlyTheFirst64KiBOfTheUnsetBlockAreStirredWithoutCredit) {
    struct Case {
        std::size_t n;
        int stirred;
    };
    const Case cases[] = {
        {1, 1},
        {48, 48},
        {OUTPUT_STIR_BYTES - 1, static_cast<int>(OUTPUT_STIR_BYTES) - 1},
        {OUTPUT_STIR_BYTES, static_cast<int>(OUTPUT_STIR_BYTES)},
        {OUTPUT_STIR_BYTES + 1, static_cast<int>(OUTPUT_STIR_BYTES)},
        {16 * 1024 * 1024, static_cast<int>(OUTPUT_STIR_BYTES)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        stirs.clear();
        unsigned char* buffer = entropy::allocate_output_buffer(c.n);
        entropy::stir_unset_output_buffer(buffer, c.n);
        ASSERT_EQ(stirs.size(), 1u);
        EXPECT_EQ(stirs[0].buffer, buffer);
        EXPECT_EQ(stirs[0].length, c.stirred);
        EXPECT_EQ(stirs[0].credit, 0.0);
        // The whole block is there to be filled and wiped.
        std::memset(buffer, 0xa5, c.n);
        entropy::release_output_buffer(buffer, c.n);
    }
}

TEST(OutputBuffer, LargeBlocksStartOnAHugePageAndAskForHugePages) {
    if (!support_test::host_has_huge_pages()) {
        GTEST_SKIP() << "the host offers no huge pages";
    }
    for (std::size_t n :
         {HUGE_PAGE_BYTES, HUGE_PAGE_BYTES + 1, std::size_t{16 * 1024 * 1024 + 7}}) {
        SCOPED_TRACE(n);
        unsigned char* buffer = entropy::allocate_output_buffer(n);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % HUGE_PAGE_BYTES, 0u);
        const support_test::Mapping mapping = support_test::mapping_of(buffer);
        EXPECT_TRUE(support_test::advised_huge(mapping)) << mapping.flags;
        // The last byte is the block's own.
        buffer[n - 1] = 1;
        entropy::release_output_buffer(buffer, n);
    }
}

}  // namespace
