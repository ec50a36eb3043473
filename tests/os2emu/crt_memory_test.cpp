// SPDX-License-Identifier: ISC
#include "os2emu/crt_memory.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "memory_map.h"

namespace {

using support_test::advised_huge;
using support_test::mapping_of;

constexpr std::size_t MIB = 1024 * 1024;

class CrtMemoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!support_test::host_has_huge_pages()) {
            GTEST_SKIP() << "the host offers no huge pages";
        }
        region = static_cast<unsigned char*>(
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(region, MAP_FAILED);
    }
    void TearDown() override {
        if (region != nullptr && region != MAP_FAILED) {
            munmap(region, size);
        }
    }
    const std::size_t size = 8 * MIB;
    unsigned char* region = nullptr;
};

TEST_F(CrtMemoryTest, AdvisesTheWholePagesInsideTheBlockAndNoOther) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // A block that starts and ends inside pages, as an allocator hands out.
    unsigned char* block = region + page + 16;
    const std::size_t length = 4 * MIB;
    ASSERT_EQ(crt_advise_huge_pages(block, length), 0);

    // From the first whole page of the block to the end of its last one.
    const support_test::Mapping advised = mapping_of(region + 2 * page);
    EXPECT_TRUE(advised_huge(advised)) << advised.flags;
    EXPECT_EQ(advised.start, reinterpret_cast<std::uintptr_t>(region + 2 * page));
    EXPECT_EQ(advised.end, reinterpret_cast<std::uintptr_t>(region + page + length));
    // The partial pages at both ends belong to the block's neighbours too.
    EXPECT_FALSE(advised_huge(mapping_of(block)));
    EXPECT_FALSE(advised_huge(mapping_of(region + page + length)));
}

TEST_F(CrtMemoryTest, RefusesABlockWithoutAWholePage) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    struct Case {
        std::size_t offset;
        std::size_t length;
    };
    for (Case c : {Case{0, 0}, Case{16, page - 32}, Case{page / 2, page}}) {
        SCOPED_TRACE(c.offset);
        errno = 0;
        EXPECT_EQ(crt_advise_huge_pages(region + c.offset, c.length), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_FALSE(advised_huge(mapping_of(region)));
    }
}

}  // namespace
