// SPDX-License-Identifier: ISC
// Whole runs of seedwell in a home that the file system under it makes
// hostile: inode numbers beyond 32 bits. The programs use the large-file
// calls throughout.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hardening.h"
#include "program.h"

namespace {

using harness::ProgramRun;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::size_t SEED_SIZE = 1024;

std::string counting_pattern(std::size_t n, unsigned char first) {
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        text[i] = static_cast<char>(static_cast<unsigned char>(first + i));
    }
    return text;
}

// A private file of user 0, as a seed or a secret would be.
void write_private(const std::string& path, const std::string& text) {
    harness::write_file(path, text);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
}

// File systems mounted for one test, unmounted in reverse order before the
// tree that holds their mount points is removed.
struct Mounts {
    std::vector<std::string> targets;
    ~Mounts() {
        for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
            umount2(it->c_str(), MNT_DETACH);
        }
    }
};

class HostileHome : public ::testing::Test {
  protected:
    void SetUp() override {
        // Mounts, and seeds of user 0, whom the user database names without
        // the driver, need root.
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs to run as root: it mounts and makes files of user 0";
        }
    }

    ProgramRun run(std::vector<std::string> args, const std::string& home = "") {
        return harness::run_seedwell(
            tree.options(std::move(args), home.empty() ? tree.home : home));
    }

    harness::TestTree tree;
};

TEST_F(HostileHome, ASeedWithAnInodeNumberBeyond32BitsIsLoaded) {
    // An overlay whose lower layer is another file system gives that
    // layer's files inode numbers with high bits set (xino).
    Mounts mounts;
    const std::string lower = tree.base + "/lower";
    const std::string upper = tree.base + "/upper";
    const std::string work = tree.base + "/work";
    const std::string merged = tree.base + "/merged";
    for (const std::string& dir : {lower, upper, work, merged}) {
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    if (mount("tmpfs", lower.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounts.targets.push_back(lower);
    ASSERT_EQ(mkdir((lower + "/home").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((lower + "/home/.zel").c_str(), 0700), 0);
    write_private(lower + "/home/.zel/prng_seed", counting_pattern(SEED_SIZE, 5));
    const std::string options =
        "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work + ",xino=on";
    if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) {
        GTEST_SKIP() << "cannot mount an overlay here: " << std::strerror(errno);
    }
    mounts.targets.push_back(merged);
    const std::string home = merged + "/home";
    struct stat st;
    ASSERT_EQ(stat((home + "/.zel/prng_seed").c_str(), &st), 0);
    if (st.st_ino <= UINT_MAX) {
        GTEST_SKIP() << "the overlay gives 32-bit inode numbers here";
    }

    ProgramRun r = run({"-X", "-v"}, home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("loading PRNG seed from file " + home + "/.zel/prng_seed\r\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("WARNING")));
    EXPECT_THAT(r.err, Not(HasSubstr("Random seed file not found")));
    EXPECT_EQ(harness::read_file(home + "/.zel/prng_seed").size(), SEED_SIZE);
}

// The dynamic symbols that file imports, one name per line, versions cut.
std::vector<std::string> imports_of(const std::string& file) {
    std::vector<std::string> names;
    const std::string listing =
        harness::command_output(std::string(NM_PROGRAM) + " -D --undefined-only " + file);
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        std::string line = listing.substr(start, end - start);
        start = end == std::string::npos ? listing.size() : end + 1;
        std::size_t name = line.find_last_of(' ');
        if (name != std::string::npos) {
            names.push_back(line.substr(name + 1, line.find('@') - name - 1));
        }
    }
    return names;
}

TEST(LargeFiles, TheProgramsImportTheLargeFileCallsAnd32BitTime) {
    // The calls whose 32-bit forms fail with EOVERFLOW on a large inode
    // number, size or offset; none may be imported under its short name.
    const char* const short_forms[] = {
        "open",
        "openat",
        "creat",
        "stat",
        "fstat",
        "lstat",
        "fstatat",
        "__xstat",
        "__fxstat",
        "__lxstat",
        "__fxstatat",
        "fopen",
        "freopen",
        "fseeko",
        "ftello",
        "lseek",
        "pread",
        "pwrite",
        "truncate",
        "ftruncate",
        "readdir",
        "readdir_r",
        "mkstemp",
        "mkostemp",
        "statfs",
        "fstatfs",
        "getrlimit",
        "setrlimit",
        "mmap",
        "sendfile",
        "posix_fallocate",
        "posix_fadvise",
        "scandir",
        "glob",
        "nftw",
    };
    for (const char* file : {SEEDWELL_PROGRAM, OS2EMU_LIBRARY, WARDLEX_LIBRARY}) {
        SCOPED_TRACE(file);
        const std::vector<std::string> imports = imports_of(file);
        ASSERT_FALSE(imports.empty());
        for (const char* name : short_forms) {
            EXPECT_THAT(imports, Not(::testing::Contains(name)));
        }
        // The time values keep their 32-bit fields: no 64-bit time call.
        for (const std::string& name : imports) {
            EXPECT_EQ(name.find("time64"), std::string::npos) << name;
        }
    }
    // And the large forms are what the file calls became.
    EXPECT_THAT(imports_of(SEEDWELL_PROGRAM), ::testing::Contains("openat64"));
    EXPECT_THAT(imports_of(OS2EMU_LIBRARY), ::testing::Contains("stat64"));
}

}  // namespace
