// SPDX-License-Identifier: ISC
#include "os2emu/crt_files.h"

#include <cerrno>
#include <cstring>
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

TEST(CrtFiles, MkdirMakesDirectoriesAndFindsTheNullDeviceThere) {
    std::string dir = harness::make_temp_dir();
    ASSERT_EQ(crt_mkdir((dir + "/made").c_str(), 0700), 0);
    struct stat st;
    ASSERT_EQ(stat((dir + "/made").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    errno = 0;
    EXPECT_EQ(crt_mkdir((dir + "/made").c_str(), 0700), -1);
    EXPECT_EQ(errno, EEXIST);
    // The runtime's null device exists: nothing is made under its name.
    for (const char* path : {"/dev/nul", "\\DEV\\NUL"}) {
        SCOPED_TRACE(path);
        errno = 0;
        EXPECT_EQ(crt_mkdir(path, 0700), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_NE(lstat("/dev/nul", &st), 0);
    harness::remove_tree(dir);
}

TEST(CrtFiles, OpenTakesAModeForCreationAndTheUnnamedTemporaryFile) {
    struct Case {
        int flags;
        bool takes_mode;
    };
    // O_TMPFILE carries O_DIRECTORY's bit, which alone asks for no mode.
    const Case cases[] = {
        {O_RDONLY, false},          {O_WRONLY | O_TRUNC, false},
        {O_DIRECTORY, false},       {O_RDONLY | O_NOFOLLOW, false},
        {O_WRONLY | O_CREAT, true}, {O_CREAT | O_EXCL, true},
        {O_TMPFILE | O_RDWR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(crt_open_takes_mode(c.flags) != 0, c.takes_mode);
    }
}

TEST(CrtFiles, RandomFillsEveryByteAsked) {
    // Two draws of 64 bytes that agree, or a byte left at its old value in
    // every one of eight draws, would mean bytes not written.
    unsigned char first[64];
    unsigned char second[64];
    ASSERT_EQ(crt_random(first, sizeof first), 0);
    ASSERT_EQ(crt_random(second, sizeof second), 0);
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
    unsigned char touched[64] = {};
    for (int draw = 0; draw < 8; ++draw) {
        unsigned char bytes[64];
        std::memset(bytes, 0xA5, sizeof bytes);
        ASSERT_EQ(crt_random(bytes, sizeof bytes), 0);
        for (std::size_t i = 0; i < sizeof bytes; ++i) {
            touched[i] |= bytes[i] != 0xA5;
        }
    }
    for (unsigned char t : touched) {
        EXPECT_EQ(t, 1);
    }
    EXPECT_EQ(crt_random(nullptr, 0), 0);
}

TEST(CrtFiles, OnlyDenyNoneSharingIsOffered) {
    errno = 0;
    EXPECT_EQ(os2emu::crt_sopen("/dev/nul", O_RDONLY, 0x10, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
