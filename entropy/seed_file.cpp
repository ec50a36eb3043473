// SPDX-License-Identifier: ISC
#include "entropy/seed_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "entropy/system_calls.h"
#include "portability/file_calls.h"
#include "portability/user_db.h"
#include "support/log.h"
#include "support/strlcpy.h"
#include "support/transfer.h"

namespace entropy {

namespace {

constexpr std::size_t SEED_PATH_SIZE = 260;
constexpr char seed_dir_name[] = ".zel";
constexpr char seed_file_name[] = ".zel/prng_seed";
constexpr char temp_suffix[] = ".XXXXXXXXXX";

// The home directory of the current user; no password entry is fatal.
const char* home_directory() {
    uid_t uid = portability::getuid();
    struct passwd* pw = portability::getpwuid(uid);
    if (pw == nullptr) {
        support::log_fatal("Couldn't get password entry for current user (%li): %s",
                           static_cast<long>(uid), std::strerror(errno));
    }
    return pw->pw_dir;
}

// home + "/" + name, cut at SEED_PATH_SIZE - 1 characters without notice.
void home_path(char* out, const char* home, const char* name) {
    support::strlcpy(out, home, SEED_PATH_SIZE);
    support::strlcat(out, "/", SEED_PATH_SIZE);
    support::strlcat(out, name, SEED_PATH_SIZE);
}

// Removes the temporary file and ends the run; errno is the cause to report.
[[noreturn]] void fail_write(int fd, const char* temp_path, const char* seed_path) {
    int saved = errno;
    close(fd);
    unlink(temp_path);
    support::log_fatal("problem writing PRNG seedfile %.100s (%.100s)", seed_path,
                       std::strerror(saved));
}

}  // namespace

int check_seed_file(const char* path) {
    struct stat st;
    if (portability::unix_stat(path, &st) == -1) {
        if (errno != ENOENT) {
            support::log_debug1("WARNING: Couldn't stat random seed file \"%.100s\": %s", path,
                                std::strerror(errno));
        }
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        support::log_fatal("PRNG seedfile %.100s is not a regular file", path);
    }
    uid_t uid = portability::getuid();
    if ((st.st_mode & 0177) == 0 && st.st_uid == uid) {
        return 1;
    }
    support::log_debug1("WARNING: PRNG seedfile %.100s must be mode 0600, owned by uid %li", path,
                        static_cast<long>(uid));
    return 0;
}

void load_seed_file() {
    const char* home = home_directory();
    char path[SEED_PATH_SIZE];
    home_path(path, home, seed_file_name);
    support::log_debug1("loading PRNG seed from file %.100s", path);

    if (check_seed_file(path) == 0) {
        support::log_verbose("Random seed file not found or invalid, ignoring.");
        return;
    }
    int fd = portability::unix_open(path, O_RDONLY);
    if (fd == -1) {
        support::log_fatal("could not open PRNG seedfile %.100s (%.100s)", path,
                           std::strerror(errno));
    }
    unsigned char seed[SEED_FILE_SIZE];
    if (support::transfer_all(support::transfer_read, fd, seed, sizeof seed) != sizeof seed) {
        support::log_verbose("invalid or short read from PRNG seedfile %.100s - ignoring", path);
        std::memset(seed, 0, sizeof seed);
    }
    close(fd);
    sys::rand_add(seed, sizeof seed, 0.0);
    OPENSSL_cleanse(seed, sizeof seed);
}

void save_seed_file() {
    const char* home = home_directory();
    // The names are checked before anything is made: a home too long for
    // them would cut the directory's name too, and mkdir would make a
    // directory under the cut name, outside the seed's place.
    char path[SEED_PATH_SIZE];
    home_path(path, home, seed_file_name);
    char temp_path[SEED_PATH_SIZE];
    support::strlcpy(temp_path, path, sizeof temp_path);
    if (support::strlcat(temp_path, temp_suffix, sizeof temp_path) >= sizeof temp_path) {
        support::log_fatal("PRNG seed filename too long");
    }

    char dir[SEED_PATH_SIZE];
    home_path(dir, home, seed_dir_name);
    if (sys::mkdir(dir, 0700) == -1 && errno != EEXIST) {
        support::log_fatal("mkdir %.200s: %s", dir, std::strerror(errno));
    }

    unsigned char seed[SEED_FILE_SIZE];
    if (sys::rand_bytes(seed, sizeof seed) <= 0) {
        support::log_fatal("PRNG seed extraction failed");
    }

    // Only its messages count here: a file of another type ends the run,
    // and one that fails the other checks is replaced all the same.
    check_seed_file(path);

    mode_t old_mask = umask(0177);
    int fd = portability::unix_mkstemp(temp_path);
    if (fd == -1) {
        support::log_debug1("WARNING: couldn't make temporary PRNG seedfile %.100s (%.100s)",
                            temp_path, std::strerror(errno));
        umask(old_mask);
        OPENSSL_cleanse(seed, sizeof seed);
        return;
    }
    support::log_debug1("writing PRNG seed to file %.100s", temp_path);
    std::size_t written = support::transfer_all(support::transfer_write, fd, seed, sizeof seed);
    OPENSSL_cleanse(seed, sizeof seed);
    if (written != sizeof seed) {
        fail_write(fd, temp_path, path);
    }
    // On disk before the rename, so a crash leaves the old seed or the new
    // one and never an empty file.
    if (sys::fsync(fd) == -1) {
        fail_write(fd, temp_path, path);
    }
    close(fd);

    support::log_debug1("moving temporary PRNG seed to file %.100s", path);
    if (sys::rename(temp_path, path) == -1) {
        int saved = errno;
        unlink(temp_path);
        support::log_fatal("problem renaming PRNG seedfile from %.100s to %.100s (%.100s)",
                           temp_path, path, std::strerror(saved));
    }
    umask(old_mask);
}

}  // namespace entropy
