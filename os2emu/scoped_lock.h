// SPDX-License-Identifier: ISC
// Holds a mutex of the platform's threads for one scope. The stand-in runs
// without the C++ runtime, so it locks with the C library's mutexes rather
// than std::mutex, whose failures are reported by throwing.
#pragma once

#include <pthread.h>

namespace os2emu {

// Locks mutex on construction and unlocks it when the scope ends. A default
// mutex that is not already held by this thread cannot fail to lock.
struct ScopedLock {
    explicit ScopedLock(pthread_mutex_t& m) : mutex(m) { pthread_mutex_lock(&mutex); }
    ~ScopedLock() { pthread_mutex_unlock(&mutex); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    pthread_mutex_t& mutex;
};

}  // namespace os2emu
