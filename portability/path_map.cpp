// SPDX-License-Identifier: ISC
#include "portability/path_map.h"

#include <cerrno>
#include <cstring>

#include "os2emu/crt_environment.h"
#include "support/log.h"
#include "support/path_separator.h"

namespace portability {

namespace {

// Read-only apart from prefix_len, which each row measures on first use.
PathMapEntry path_map[] = {
    {"/dev/null", PATHMAP_FIXED, "/dev/nul", nullptr, 0},
    {"/tmp/", PATHMAP_ENV_DIR, "TMP", nullptr, 0},
    {"/tmp/", PATHMAP_ENV_DIR, "TEMP", nullptr, 0},
    {"/etc/", PATHMAP_ROOT, "UNIXROOT", "ETC", 0},
    {nullptr, 0, nullptr, nullptr, 0},
};

// The path being built in the caller's buffer. length counts every character
// appended, also those that no longer fit, so the caller can tell a cut path.
struct MappedPath {
    char* out;
    std::size_t size;
    std::size_t length;
    char last;
};

void append(MappedPath& m, const char* text, std::size_t n) {
    if (n == 0) {
        return;
    }
    if (m.length < m.size) {
        std::size_t room = m.size - m.length;
        std::memcpy(m.out + m.length, text, n < room ? n : room);
    }
    m.length += n;
    m.last = text[n - 1];
}

void append(MappedPath& m, const char* text) { append(m, text, std::strlen(text)); }

void append_separator(MappedPath& m) {
    if (!support::is_path_separator(static_cast<unsigned char>(m.last))) {
        append(m, "/", 1);
    }
}

// A variable counts only when it exists and is not empty; read on every call.
// In secure-execution mode none counts: the caller would choose the files.
const char* env_value(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    const char* value = crt_secure_getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool apply_row(const PathMapEntry& row, const char* rest, MappedPath& m) {
    switch (row.kind) {
    case PATHMAP_FIXED:
        append(m, row.value);
        return true;
    case PATHMAP_ENV_DIR: {
        const char* dir = env_value(row.value);
        if (dir == nullptr) {
            return false;
        }
        append(m, dir);
        append_separator(m);
        append(m, rest);
        return true;
    }
    case PATHMAP_ROOT: {
        if (const char* root = env_value(row.value)) {
            std::size_t n = std::strlen(root);
            if (support::is_path_separator(static_cast<unsigned char>(root[n - 1]))) {
                n--;
            }
            append(m, root, n);
            append(m, row.prefix);
        } else if (const char* dir = env_value(row.fallback)) {
            append(m, dir);
        } else {
            return false;
        }
        append_separator(m);
        append(m, rest);
        return true;
    }
    default:
        return false;
    }
}

// Maps path into out and returns the full length of the mapped path; out is
// terminated exactly when that length is below size.
std::size_t map_into(const char* path, char* out, std::size_t size) {
    MappedPath m = {out, size, 0, '\0'};
    const PathMapEntry* applied = nullptr;
    for (PathMapEntry* row = path_map; row->prefix != nullptr; ++row) {
        if (row->prefix_len == 0) {
            row->prefix_len = static_cast<unsigned>(std::strlen(row->prefix));
        }
        if (std::strncmp(path, row->prefix, row->prefix_len) != 0) {
            continue;
        }
        if (apply_row(*row, path + row->prefix_len, m)) {
            applied = row;
            break;
        }
    }
    if (applied == nullptr) {
        append(m, path);
    }
    if (m.length < m.size) {
        m.out[m.length] = '\0';
    }
    if (applied != nullptr && applied->kind == PATHMAP_ROOT) {
        // The mapped path may be cut and unterminated: print only what is there.
        // The format ends in a newline of its own, as this trace line always
        // has: the logger escapes it (\012 on standard error) ahead of the
        // line's CR LF, and readers of the trace match the line as it stands.
        int shown = static_cast<int>(m.length < m.size ? m.length : m.size);
        support::log_debug1("File %s -> %.*s == %s == %s == %s\n", path, shown, out,
                            applied->prefix, applied->value, applied->fallback);
    }
    return m.length;
}

}  // namespace

// A path that does not fit is left cut and without its terminator: the
// caller owns the buffer and its size, and the file calls use
// map_unix_path_checked, which refuses such a path.
char* map_unix_path(const char* path, char* out, std::size_t size) {
    map_into(path, out, size);
    return out;
}

int map_unix_path_checked(const char* path, char* out) {
    if (path == nullptr) {
        out[0] = '\0';
        errno = EFAULT;
        return -1;
    }
    if (map_into(path, out, MAPPED_PATH_SIZE) >= MAPPED_PATH_SIZE) {
        out[MAPPED_PATH_MAX] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

}  // namespace portability
