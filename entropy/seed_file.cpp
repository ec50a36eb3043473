// SPDX-License-Identifier: ISC
#include "entropy/seed_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

#include <openssl/crypto.h>

#include "entropy/process_policy.h"
#include "entropy/seed_pool.h"
#include "entropy/system_calls.h"
#include "entropy/transfer.h"
#include "support/log.h"
#include "support/strlcpy.h"

namespace entropy {

namespace {

constexpr std::size_t SEED_PATH_SIZE = 260;
constexpr char seed_dir_name[] = ".zel";
constexpr char seed_file_name[] = ".zel/prng_seed";
constexpr char seed_name[] = "prng_seed";
constexpr char temp_suffix[] = ".XXXXXXXXXX";

// A temporary seed this much older than now is no running save's: a save
// makes its file and renames it within moments. Only a run killed outright
// (SIGKILL cannot be held back) leaves one behind.
constexpr std::time_t STALE_TEMPORARY_SECONDS = 60;

// A regular file is read without waiting whatever the mark; anything else
// that took its place must not hold the run up or become its terminal.
constexpr int SEED_OPEN_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int SEED_DIR_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The seed's names as the home gives them, which the messages show, and the
// seed directory where the path map puts it on the host.
struct SeedPlace {
    char dir[SEED_PATH_SIZE];   // home/.zel
    char path[SEED_PATH_SIZE];  // home/.zel/prng_seed
    char host_dir[MAPPED_PATH_SIZE];
};

// The identity that this process writes as, its effective user: the seed's
// home is this user's, and its directory and file must belong to it. The
// user of the security driver's answer is the real one, which in
// secure-execution mode is the caller.
uid_t writer() { return sys::geteuid(); }

// Reports a fault that keeps the seed from being loaded or kept, at the
// default level. A run of its own ends there. The provider's helper goes
// on without the seed, which stays as it was: its host program needs the
// bytes, and a failed seeding would fail every draw of the account.
void report_fault(const char* format, va_list args) {
    const bool helper = sys::started_by_provider();
    support::log_message(helper ? support::ERROR : support::FATAL, format, args);
    if (!helper) {
        support::exit_immediately(255);
    }
}

__attribute__((format(printf, 1, 2))) void seed_fault(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report_fault(format, args);
    va_end(args);
}

// The home directory of the identity this process writes as; null after
// the fault when it has no password entry.
const char* home_directory() {
    const uid_t uid = writer();
    struct passwd* pw = sys::getpwuid(uid);
    if (pw == nullptr) {
        seed_fault("Couldn't get password entry for current user (%li): %s", static_cast<long>(uid),
                   std::strerror(errno));
        return nullptr;
    }
    return pw->pw_dir;
}

// home + "/" + name, cut at SEED_PATH_SIZE - 1 characters; false when cut.
bool home_path(char* out, const char* home, const char* name) {
    support::strlcpy(out, home, SEED_PATH_SIZE);
    support::strlcat(out, "/", SEED_PATH_SIZE);
    return support::strlcat(out, name, SEED_PATH_SIZE) < SEED_PATH_SIZE;
}

// Fills place for home, mapping the directory once. Returns 0, or -1 with
// errno ENAMETOOLONG when a name had to be cut, since the cut name would be
// another file's, or as the map refuses the directory.
int find_seed_place(SeedPlace& place, const char* home) {
    bool whole = home_path(place.dir, home, seed_dir_name);
    whole = home_path(place.path, home, seed_file_name) && whole;
    if (!whole) {
        place.host_dir[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    return sys::map_unix_path(place.dir, place.host_dir);
}

// The stat warning for path, errno being the cause.
void stat_warning(const char* path) {
    support::log_debug1("WARNING: Couldn't stat random seed file \"%.100s\": %s", path,
                        std::strerror(errno));
}

// The fault of anything but a regular file at the seed path; -1 when the
// run goes on.
int not_regular(const char* path) {
    seed_fault("PRNG seedfile %.100s is not a regular file", path);
    return -1;
}

// 1 when st, the status of the seed file at path, lets it be loaded; 0 after
// the warning; anything but a regular file is not_regular's.
int judge_seed_file(const struct stat& st, const char* path) {
    if (!S_ISREG(st.st_mode)) {
        return not_regular(path);
    }
    const uid_t uid = writer();
    if ((st.st_mode & 0177) == 0 && st.st_uid == uid) {
        return 1;
    }
    support::log_debug1("WARNING: PRNG seedfile %.100s must be mode 0600, owned by uid %li", path,
                        static_cast<long>(uid));
    return 0;
}

void refuse_directory(const SeedPlace& place, const char* reason) {
    support::log_error("PRNG seed directory %.200s cannot be used: %s", place.dir, reason);
}

// Why the seed directory could not be opened, errno being the cause. A link
// fails the open as "not a directory" does; the message tells them apart.
const char* open_failure(const SeedPlace& place) {
    int cause = errno;
    struct stat st;
    if (cause == ENOTDIR && sys::fstatat(AT_FDCWD, place.host_dir, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
        return "it is a symbolic link";
    }
    return std::strerror(cause);
}

// Null when the open directory dir may hold the seed: it belongs to the
// identity that this process writes as on the host, nobody else may write
// in it, and that identity may search it. Otherwise the reason, in buffer.
const char* directory_fault(int dir, char* buffer, std::size_t size) {
    struct stat st;
    if (sys::fstat(dir, &st) == -1) {
        return std::strerror(errno);
    }
    const unsigned mode = st.st_mode & 07777;
    const uid_t owner = writer();
    if (st.st_uid != owner) {
        std::snprintf(buffer, size, "it is owned by uid %li, not uid %li",
                      static_cast<long>(st.st_uid), static_cast<long>(owner));
    } else if ((st.st_mode & 022) != 0) {
        std::snprintf(buffer, size, "its mode %04o lets others write in it", mode);
    } else if (sys::faccessat(dir, ".", X_OK, AT_EACCESS) == -1) {
        std::snprintf(buffer, size, "%s (mode %04o)", std::strerror(errno), mode);
    } else {
        return nullptr;
    }
    return buffer;
}

// Opens the seed directory without following a link and checks the open
// directory. Returns its descriptor, or -1 after a message at the default
// level; one that does not exist is passed over in silence when
// quiet_when_missing.
int open_seed_directory(const SeedPlace& place, bool quiet_when_missing) {
    int dir = sys::open_mapped(place.host_dir, SEED_DIR_OPEN_FLAGS);
    if (dir == -1) {
        if (errno != ENOENT || !quiet_when_missing) {
            refuse_directory(place, open_failure(place));
        }
        return -1;
    }
    char reason[128];
    if (const char* fault = directory_fault(dir, reason, sizeof reason)) {
        refuse_directory(place, fault);
        sys::close(dir);
        return -1;
    }
    return dir;
}

// Opens the seed file of the open directory dir for reading when it passes
// the check, and checks what was opened once more: whatever took the file's
// place since is judged, and never waited on. A descriptor, or -1.
int open_seed_file(int dir, const char* path) {
    if (check_seed_file(dir, seed_name, path) != 1) {
        return -1;
    }
    int fd = sys::openat(dir, seed_name, SEED_OPEN_FLAGS, 0);
    if (fd == -1) {
        // A link that took the file's place since the check.
        if (errno == ELOOP) {
            return not_regular(path);
        }
        seed_fault("could not open PRNG seedfile %.100s (%.100s)", path, std::strerror(errno));
        return -1;
    }
    struct stat st;
    if (sys::fstat(fd, &st) == -1) {
        stat_warning(path);
        sys::close(fd);
        return -1;
    }
    if (judge_seed_file(st, path) != 1) {
        sys::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int check_seed_file(int dir, const char* name, const char* path) {
    struct stat st;
    if (sys::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == -1) {
        if (errno != ENOENT) {
            stat_warning(path);
        }
        return 0;
    }
    return judge_seed_file(st, path);
}

void load_seed_file() {
    const char* home = home_directory();
    if (home == nullptr) {
        support::log_verbose("Random seed file not found or invalid, ignoring.");
        return;
    }
    SeedPlace place;
    int placed = find_seed_place(place, home);
    support::log_debug1("loading PRNG seed from file %.100s", place.path);

    int fd = -1;
    if (placed == -1) {
        stat_warning(place.path);
    } else if (int dir = open_seed_directory(place, true); dir != -1) {
        fd = open_seed_file(dir, place.path);
        sys::close(dir);
    }
    if (fd == -1) {
        support::log_verbose("Random seed file not found or invalid, ignoring.");
        return;
    }
    unsigned char seed[SEED_FILE_SIZE];
    if (read_all(fd, seed, sizeof seed) != sizeof seed) {
        support::log_verbose("invalid or short read from PRNG seedfile %.100s - ignoring",
                             place.path);
        std::memset(seed, 0, sizeof seed);
    }
    sys::close(fd);
    stir(seed, sizeof seed, 0.0);
    OPENSSL_cleanse(seed, sizeof seed);
}

namespace {

// A save of the seed from its first step to its last. Whatever path the save
// takes, end() leaves the same state behind: the seed bytes wiped, the
// temporary file removed unless it became the seed, the descriptors closed,
// the ending signals and the creation mask as the caller had them.
// save_seed_file calls it once, after the steps, whichever step they ended
// at: a single exit rather than a destructor, which would make the program
// carry the C++ runtime's unwinding for it. A fatal path calls abandon(),
// its first part, before the message, since the run then ends there; the
// ending signals stay held, so that the message is the run's last word.
class SeedSave {
  public:
    SeedPlace place;
    // home/.zel/prng_seed.XXXXXXXXXX; temp_name is its last component, the
    // name within dir, which the making of the file completes in place.
    char temp_path[SEED_PATH_SIZE];
    char* temp_name = nullptr;
    unsigned char seed[SEED_FILE_SIZE];
    int dir = -1;
    int fd = -1;

    // The creation mask is 077 until the end.
    void mask_creation() {
        old_mask = sys::umask(077);
        masked = true;
    }

    // The ending signals wait until the end, or until the seed is in place.
    void hold_signals() {
        hold_ending_signals(&signal_mask);
        holding = true;
    }
    void release_signals() {
        if (holding) {
            holding = false;
            release_ending_signals(&signal_mask);
        }
    }

    // Makes the temporary file within dir. Returns false with errno.
    bool make_temporary() {
        fd = sys::mkstempat(dir, temp_name);
        temporary = fd != -1;
        return temporary;
    }

    // Renames the temporary file over the seed. Returns false with errno.
    bool replace_seed() {
        if (sys::renameat(dir, temp_name, dir, seed_name) == -1) {
            return false;
        }
        temporary = false;
        return true;
    }

    void abandon() {
        OPENSSL_cleanse(seed, sizeof seed);
        if (fd != -1) {
            sys::close(fd);
            fd = -1;
        }
        if (temporary) {
            int saved = errno;
            sys::unlinkat(dir, temp_name, 0);
            errno = saved;
            temporary = false;
        }
    }

    void end() {
        abandon();
        release_signals();
        if (dir != -1) {
            sys::close(dir);
            dir = -1;
        }
        if (masked) {
            sys::umask(old_mask);
            masked = false;
        }
    }

  private:
    bool temporary = false;
    bool holding = false;
    sigset_t signal_mask;
    bool masked = false;
    mode_t old_mask = 0;
};

// The word at the default level for a run that leaves the seed as it was,
// so that a seed that never changes does not go unnoticed; with the cause
// when no message at that level has given it.
void seed_not_replaced(const SeedSave& save, const char* cause = nullptr) {
    if (cause != nullptr) {
        support::log_error("PRNG seedfile %.100s was not replaced (%.100s)", save.place.path,
                           cause);
    } else {
        support::log_error("PRNG seedfile %.100s was not replaced", save.place.path);
    }
}

// A fault of the save, and where the run goes on, that the seed was not
// replaced.
__attribute__((format(printf, 2, 3))) void save_fault(const SeedSave& save, const char* format,
                                                      ...) {
    va_list args;
    va_start(args, format);
    report_fault(format, args);
    va_end(args);
    seed_not_replaced(save);
}

// Names the seed and its temporary file for home. The names are checked
// before anything is made: a home too long for them would cut the
// directory's name too, and mkdir would make a directory under the cut
// name, outside the seed's place. Returns find_seed_place's result, or -2
// after the fault of a name too long.
int name_seed_save(SeedSave& save, const char* home) {
    int placed = find_seed_place(save.place, home);
    support::strlcpy(save.temp_path, save.place.path, sizeof save.temp_path);
    if (support::strlcat(save.temp_path, temp_suffix, sizeof save.temp_path) >=
        sizeof save.temp_path) {
        save_fault(save, "PRNG seed filename too long");
        return -2;
    }
    save.temp_name = save.temp_path + std::strlen(save.place.path) - (sizeof seed_name - 1);
    return placed;
}

// Whether the entry name of the seed directory is a temporary seed that a
// killed run left: named as the save names its temporary files (from the
// template in save.temp_name, before the save's own is made), a regular
// file of this identity, and not written for a minute. A clock set back
// makes a file look younger, never older.
bool is_stale_temporary(const SeedSave& save, const char* name, std::time_t now) {
    if (!sys::made_from_template(name, save.temp_name)) {
        return false;
    }
    struct stat st;
    return sys::fstatat(save.dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == writer() && now - st.st_mtime > STALE_TEMPORARY_SECONDS;
}

// Removes what killed runs left in the open, checked seed directory, so
// that they do not pile up on a small disk; says so at -vv. Nothing else
// in the directory is touched, and a listing that cannot be read leaves it
// all.
void remove_stale_temporaries(const SeedSave& save) {
    struct timeval now;
    if (sys::gettimeofday(&now, nullptr) == -1) {
        return;
    }
    const int listed = sys::openat(save.dir, ".", SEED_DIR_OPEN_FLAGS, 0);
    if (listed == -1) {
        return;
    }
    DIR* listing = sys::fdopendir(listed);
    if (listing == nullptr) {
        sys::close(listed);
        return;
    }
    while (const struct dirent* entry = sys::readdir(listing)) {
        if (!is_stale_temporary(save, entry->d_name, now.tv_sec)) {
            continue;
        }
        // The name is as long as the save's own temporary name.
        char path[SEED_PATH_SIZE];
        support::strlcpy(path, save.place.dir, sizeof path);
        support::strlcat(path, "/", sizeof path);
        support::strlcat(path, entry->d_name, sizeof path);
        if (sys::unlinkat(save.dir, entry->d_name, 0) == 0) {
            support::log_debug2("removed stale temporary PRNG seedfile %.100s", path);
        } else {
            support::log_debug2("couldn't remove stale temporary PRNG seedfile %.100s (%.100s)",
                                path, std::strerror(errno));
        }
    }
    sys::closedir(listing);
}

// The fault of a failed write or flush, the temporary file removed first;
// errno is the cause to report.
void fail_write(SeedSave& save) {
    int cause = errno;
    save.abandon();
    save_fault(save, "problem writing PRNG seedfile %.100s (%.100s)", save.place.path,
               std::strerror(cause));
}

// Writes the seed to a new temporary file in the open seed directory and
// flushes it to disk. Returns false, after the messages, when the file
// could not be made, written or flushed.
bool write_temporary(SeedSave& save) {
    if (!save.make_temporary()) {
        const int cause = errno;
        support::log_debug1("WARNING: couldn't make temporary PRNG seedfile %.100s (%.100s)",
                            save.temp_path, std::strerror(cause));
        seed_not_replaced(save, std::strerror(cause));
        return false;
    }
    support::log_debug1("writing PRNG seed to file %.100s", save.temp_path);
    std::size_t written = write_all(save.fd, save.seed, sizeof save.seed);
    OPENSSL_cleanse(save.seed, sizeof save.seed);
    // On disk before the rename, so a crash leaves the old seed or the new
    // one and never an empty file.
    if (written != sizeof save.seed || sys::fsync(save.fd) == -1) {
        fail_write(save);
        return false;
    }
    sys::close(save.fd);
    save.fd = -1;
    return true;
}

// The steps of save_seed_file, which ends the save whatever step they
// return from.
void replace_seed_file(SeedSave& save) {
    const char* home = home_directory();
    if (home == nullptr) {
        return;
    }
    int placed = name_seed_save(save, home);
    if (placed == -2) {
        return;
    }
    // The directory is made 0700 and the seed 0600 whatever mask the caller
    // left: a mask that took the directory's search bit would shut every
    // later run out of it.
    save.mask_creation();
    if (placed == -1 || (sys::mkdir_mapped(save.place.host_dir, 0700) == -1 && errno != EEXIST)) {
        save_fault(save, "mkdir %.200s: %s", save.place.dir, std::strerror(errno));
        return;
    }
    if (sys::rand_bytes(save.seed, sizeof save.seed) <= 0) {
        support::log_fatal("PRNG seed extraction failed");
    }
    save.dir = open_seed_directory(save.place, false);
    if (save.dir == -1) {
        seed_not_replaced(save);
        return;
    }
    remove_stale_temporaries(save);
    // Only its messages count here, and a file of another type: a file that
    // fails the other checks is replaced all the same.
    if (check_seed_file(save.dir, seed_name, save.place.path) == -1) {
        seed_not_replaced(save);
        return;
    }

    // From the temporary file's making to the rename an ending signal is
    // held back: it would end the run there and leave the temporary file
    // behind. Once the seed is in place it ends the run as it would have.
    save.hold_signals();
    if (!write_temporary(save)) {
        return;
    }
    support::log_debug1("moving temporary PRNG seed to file %.100s", save.place.path);
    if (!save.replace_seed()) {
        int cause = errno;
        save.abandon();
        save_fault(save, "problem renaming PRNG seedfile from %.100s to %.100s (%.100s)",
                   save.temp_path, save.place.path, std::strerror(cause));
        return;
    }
    save.release_signals();
    // The rename reaches the disk with the directory. The new seed is in
    // place either way, so a directory that cannot be flushed is only noted.
    if (sys::fsync(save.dir) == -1) {
        support::log_debug1("WARNING: couldn't flush PRNG seed directory %.200s (%.100s)",
                            save.place.dir, std::strerror(errno));
    }
}

}  // namespace

void save_seed_file() {
    SeedSave save;
    replace_seed_file(save);
    save.end();
}

}  // namespace entropy
