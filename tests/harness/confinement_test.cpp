// SPDX-License-Identifier: ISC
// A run of the harness writes nowhere but in its test's tree, whatever the
// program does, and seedwell is not run with a home outside the tree.
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "program.h"
#include "test_environment.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(Confinement, AProgramOfATreeWritesOnlyInTheTree) {
    if (!root_is_mount_point()) {
        GTEST_SKIP() << "the root is no mount point (a plain chroot), so runs are not confined";
    }
    harness::TestTree tree;
    // Beside the tree, in the temporary directory, and in the root
    // directory, where an empty home puts the seed.
    const std::string beside = tree.base + "-beside";
    const std::string in_root = "/.seedwell-confinement-" + std::to_string(getpid());
    ASSERT_FALSE(exists(beside));
    ASSERT_FALSE(exists(in_root));
    harness::ProgramOptions options = tree.options();
    options.args = {"-c",    "mkdir \"$1\"; mkdir \"$2\"; mkdir \"$3\"; ls -d \"$3\"",
                    "sh",    beside,
                    in_root, tree.base + "/inside"};
    harness::ProgramRun run = harness::run_program("/bin/sh", options);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.out, tree.base + "/inside\n") << run.err;
    EXPECT_NE(run.err.find("Read-only file system"), std::string::npos) << run.err;
    EXPECT_FALSE(exists(beside));
    EXPECT_FALSE(exists(in_root));
    rmdir(beside.c_str());
    rmdir(in_root.c_str());
}

TEST(Confinement, SeedwellIsNotRunWithAHomeOutsideItsTree) {
    harness::TestTree tree;
    harness::ProgramOptions outside = tree.options({"-X"}, "/root");
    EXPECT_NONFATAL_FAILURE(harness::run_seedwell(outside), "lies outside the test tree");
    harness::ProgramOptions no_tree;
    no_tree.env = {{"HOME", tree.home}, {"UNIXROOT", tree.root}};
    EXPECT_NONFATAL_FAILURE(harness::run_seedwell(no_tree), "seedwell runs only in a test tree");
    // A test that means an odd home says so, and the run is confined.
    // An empty home puts the seed in the root directory, which the run
    // cannot write.
    const bool seed_dir_existed = exists("/.zel");
    harness::ProgramOptions odd = tree.options({"-X"}, "");
    odd.odd_home = true;
    harness::ProgramRun run = harness::run_seedwell(odd);
    EXPECT_TRUE(run.exited) << run.err;
    EXPECT_EQ(exists("/.zel"), seed_dir_existed);
    if (!seed_dir_existed) {
        EXPECT_EQ(run.status, 255);
        EXPECT_NE(run.err.find("mkdir /.zel: Read-only file system"), std::string::npos) << run.err;
    }
}

}  // namespace
