// SPDX-License-Identifier: ISC
#include "os2emu/crt_files.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program.h"

namespace {

TEST(CrtFiles, RuntimeNullDeviceInAnyCaseWithEitherSeparator) {
    struct Case {
        const char* path;
        bool null_device;
    };
    const Case cases[] = {
        {"/dev/nul", true},   {"/DEV/NUL", true},   {"\\dev\\nul", true}, {"/Dev\\Nul", true},
        {"\\DEV/nUL", true},  {"/dev/nul ", false}, {"/dev/nul/", false}, {"/dev/nulx", false},
        {"/dev/nu", false},   {"dev/nul", false},   {"//dev/nul", false}, {"/dev//nul", false},
        {"/dev/null", false}, {"", false},          {"nul", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(os2emu::crt_is_null_device(c.path) != 0, c.null_device);
    }
    EXPECT_EQ(os2emu::crt_is_null_device(nullptr), 0);
}

TEST(CrtFiles, NullDeviceOpensStatsAndFopensTheHostDevice) {
    struct stat host;
    ASSERT_EQ(stat("/dev/null", &host), 0);
    for (const char* path : {"/dev/nul", "\\DEV\\NUL"}) {
        SCOPED_TRACE(path);
        struct stat st;
        ASSERT_EQ(os2emu::crt_stat(path, &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, host.st_rdev);

        int fd = os2emu::crt_sopen(path, O_RDWR, os2emu::SH_DENYNO, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, "abc", 3), 3);
        char c;
        EXPECT_EQ(read(fd, &c, 1), 0);
        close(fd);

        std::FILE* file = os2emu::crt_fopen(path, "w");
        ASSERT_NE(file, nullptr);
        EXPECT_GT(std::fputs("discarded", file), 0);
        EXPECT_EQ(std::fclose(file), 0);
    }
}

TEST(CrtFiles, OtherPathsPassThroughUntouched) {
    std::string dir = harness::make_temp_dir();
    harness::write_file(dir + "/nul", "not a device");
    struct stat st;
    ASSERT_EQ(os2emu::crt_stat((dir + "/nul").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 12);

    errno = 0;
    EXPECT_EQ(os2emu::crt_stat("/DEV/NULL", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(os2emu::crt_sopen((dir + "/missing").c_str(), O_RDONLY, os2emu::SH_DENYNO, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(os2emu::crt_fopen((dir + "/nul/below").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOTDIR);

    int fd = os2emu::crt_sopen((dir + "/new").c_str(), O_WRONLY | O_CREAT | O_EXCL,
                               os2emu::SH_DENYNO, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(stat((dir + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0600u, 0u);
    harness::remove_tree(dir);
}

TEST(CrtFiles, OnlyDenyNoneSharingIsOffered) {
    errno = 0;
    EXPECT_EQ(os2emu::crt_sopen("/dev/nul", O_RDONLY, 0x10, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
