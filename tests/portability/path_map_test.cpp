// SPDX-License-Identifier: ISC
#include "portability/path_map.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/log.h"

namespace {

using portability::MAPPED_PATH_MAX;
using portability::MAPPED_PATH_SIZE;

// The variables the map reads; null leaves a variable unset.
struct Env {
    const char* tmp = nullptr;
    const char* temp = nullptr;
    const char* unixroot = nullptr;
    const char* etc = nullptr;
};

void set_env(const char* name, const char* value) {
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

void apply(const Env& env) {
    set_env("TMP", env.tmp);
    set_env("TEMP", env.temp);
    set_env("UNIXROOT", env.unixroot);
    set_env("ETC", env.etc);
}

// A log line on standard error shows each backslash doubled.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\\') {
            out += '\\';
        }
    }
    return out;
}

class PathMap : public ::testing::Test {
  protected:
    void SetUp() override { support::log_init(nullptr, support::DEBUG1, support::USER, 1); }
    void TearDown() override {
        apply(Env{});
        support::log_init(nullptr, support::INFO, support::USER, 1);
    }
};

TEST_F(PathMap, EveryRowOfTheTable) {
    struct Case {
        Env env;
        const char* path;
        const char* expected;
        bool root_log;  // a PATHMAP_ROOT mapping writes one debug line
    };
    const Env tmp_dir{.tmp = "C:\\TMP"};
    const Case cases[] = {
        {{}, "/dev/null", "/dev/nul", false},
        {{}, "/dev/nullx", "/dev/nul", false},
        {{}, "/dev/null/more", "/dev/nul", false},
        {{}, "/dev/nul", "/dev/nul", false},
        {{}, "/DEV/NULL", "/DEV/NULL", false},
        {{.tmp = "C:\\TMP", .unixroot = "D:"}, "/dev/null", "/dev/nul", false},

        {tmp_dir, "/tmp/a", "C:\\TMP/a", false},
        {{.tmp = "C:\\TMP\\"}, "/tmp/a", "C:\\TMP\\a", false},
        {{.tmp = "C:/TMP/"}, "/tmp/a", "C:/TMP/a", false},
        {{.tmp = "", .temp = "D:\\T"}, "/tmp/a", "D:\\T/a", false},
        {{.temp = "D:\\T"}, "/tmp/a", "D:\\T/a", false},
        {{.tmp = "C:\\TMP", .temp = "D:\\T"}, "/tmp/a", "C:\\TMP/a", false},
        {{.tmp = "", .temp = ""}, "/tmp/a", "/tmp/a", false},
        {{}, "/tmp/a", "/tmp/a", false},
        {tmp_dir, "/tmp", "/tmp", false},
        {tmp_dir, "/tmpx/a", "/tmpx/a", false},
        {tmp_dir, "/tmp/", "C:\\TMP/", false},
        {tmp_dir, "/TMP/a", "/TMP/a", false},

        {{.unixroot = "D:"}, "/etc/zel/zel_prng_cmds", "D:/etc/zel/zel_prng_cmds", true},
        {{.unixroot = "D:\\"}, "/etc/zel/zel_prng_cmds", "D:/etc/zel/zel_prng_cmds", true},
        {{.unixroot = "D:/"}, "/etc/zel/zel_prng_cmds", "D:/etc/zel/zel_prng_cmds", true},
        {{.unixroot = "/"}, "/etc/x", "/etc/x", true},
        {{.unixroot = "", .etc = "C:\\MPTN\\ETC"},
         "/etc/zel/zel_prng_cmds",
         "C:\\MPTN\\ETC/zel/zel_prng_cmds",
         true},
        {{.etc = "C:\\MPTN\\ETC\\"},
         "/etc/zel/zel_prng_cmds",
         "C:\\MPTN\\ETC\\zel/zel_prng_cmds",
         true},
        {{.unixroot = "D:", .etc = "C:\\MPTN\\ETC"}, "/etc/x", "D:/etc/x", true},
        {{.unixroot = "D:"}, "/etc/", "D:/etc/", true},
        {{}, "/etc/x", "/etc/x", false},
        {{.unixroot = "", .etc = ""}, "/etc/x", "/etc/x", false},

        {{.tmp = "C:\\TMP", .unixroot = "D:"}, "/etc", "/etc", false},
        {{.tmp = "C:\\TMP", .unixroot = "D:"}, "/ETC/x", "/ETC/x", false},
        {{.tmp = "C:\\TMP", .unixroot = "D:"}, "etc/x", "etc/x", false},
        {{.tmp = "C:\\TMP", .unixroot = "D:"}, "tmp/a", "tmp/a", false},
        {{.tmp = "C:\\TMP", .unixroot = "D:"}, "/usr/etc/x", "/usr/etc/x", false},
        {{.tmp = "C:\\TMP", .unixroot = "D:"}, "zel_prng_cmds", "zel_prng_cmds", false},
        {{.tmp = "C:\\TMP", .unixroot = "D:"}, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " -> " + c.expected);
        apply(c.env);
        char out[MAPPED_PATH_SIZE];
        ::testing::internal::CaptureStderr();
        char* result = portability::map_unix_path(c.path, out, sizeof out);
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, out);
        EXPECT_STREQ(out, c.expected);
        std::string expected_log;
        if (c.root_log) {
            expected_log = escaped(std::string("debug1: File ") + c.path + " -> " + c.expected +
                                   " == /etc/ == UNIXROOT == ETC\n\r\n");
        }
        EXPECT_EQ(log, expected_log);
    }
}

TEST_F(PathMap, DebugLineOnlyAtDebugThreshold) {
    apply(Env{.unixroot = "D:"});
    support::log_init(nullptr, support::VERBOSE, support::USER, 1);
    char out[MAPPED_PATH_SIZE];
    ::testing::internal::CaptureStderr();
    portability::map_unix_path("/etc/x", out, sizeof out);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(out, "D:/etc/x");
}

TEST_F(PathMap, CopiesStopAtTheBufferAndTouchNothingBeyond) {
    apply(Env{.tmp = "C:\\TMP"});
    struct Case {
        const char* path;
        std::size_t size;
        const char* written;  // the bytes expected in out[0, size)
        bool terminated;
    };
    const Case cases[] = {
        {"/tmp/abcdef", 8, "C:\\TMP/a", false},
        {"/tmp/ab", 9, "C:\\TMP/ab", false},
        {"/tmp/ab", 10, "C:\\TMP/ab", true},
        {"/tmp/ab", 3, "C:\\", false},
        {"/tmp/ab", 7, "C:\\TMP/", false},
        {"/dev/null", 8, "/dev/nul", false},
        {"/dev/null", 9, "/dev/nul", true},
        {"plain", 5, "plain", false},
        {"plain", 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + std::to_string(c.size));
        char out[32];
        std::memset(out, '#', sizeof out);
        portability::map_unix_path(c.path, out, c.size);
        std::string expected = c.written;
        if (c.terminated) {
            expected += '\0';
        }
        expected.resize(sizeof out, '#');
        EXPECT_EQ(std::string(out, sizeof out), expected);
    }
}

TEST_F(PathMap, CheckedMapRefusesWhatDoesNotFit) {
    std::string fits(MAPPED_PATH_MAX, 'a');
    std::string too_long(MAPPED_PATH_MAX + 1, 'a');
    std::string root_dir(MAPPED_PATH_MAX - std::strlen("/etc/x"), 'r');
    struct Case {
        Env env;
        std::string path;
        int result;
        std::string expected;  // the terminated buffer
    };
    const Case cases[] = {
        {{}, fits, 0, fits},
        {{}, too_long, -1, fits},
        {{.unixroot = root_dir.c_str()}, "/etc/x", 0, root_dir + "/etc/x"},
        {{.unixroot = root_dir.c_str()},
         "/etc/xy",
         -1,
         (root_dir + "/etc/xy").substr(0, MAPPED_PATH_MAX)},
        {{.tmp = too_long.c_str()}, "/tmp/a", -1, fits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.size());
        apply(c.env);
        char out[MAPPED_PATH_SIZE + 8];
        std::memset(out, '#', sizeof out);
        errno = 0;
        ::testing::internal::CaptureStderr();
        int result = portability::map_unix_path_checked(c.path.c_str(), out);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(errno, c.result == 0 ? 0 : ENAMETOOLONG);
        EXPECT_EQ(std::string(out), c.expected);
        EXPECT_EQ(std::string(out + MAPPED_PATH_SIZE, 8), std::string(8, '#'));
    }
}

TEST_F(PathMap, CheckedMapRefusesANullPath) {
    char out[MAPPED_PATH_SIZE];
    std::memset(out, '#', sizeof out);
    errno = 0;
    EXPECT_EQ(portability::map_unix_path_checked(nullptr, out), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(out[0], '\0');
}

}  // namespace
