// SPDX-License-Identifier: ISC
// The request records that carry a password live on the calling thread's
// stack. Each call runs here on a thread whose stack is a buffer of the
// test's own, which the test searches once the thread has ended: the
// password must have reached the driver and must be gone from the stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_kelmdd.h"
#include "wardlex.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Longer than any short-string buffer, so no copy of it lands on the stack
// inside a string object.
constexpr char PASSWORD[] = "stack-must-not-keep-this-password-0123456789";

constexpr std::size_t STACK_SIZE = 1 << 20;

struct Job {
    std::function<APIRET()> call;
    APIRET result;
};

void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    job->result = job->call();
    return nullptr;
}

// Runs call on a thread whose stack is stack; returns the call's result.
APIRET run_on_stack(std::vector<unsigned char>& stack, std::function<APIRET()> call) {
    Job job{std::move(call), 0xFFFFFFFF};
    pthread_attr_t attr;
    EXPECT_EQ(pthread_attr_init(&attr), 0);
    EXPECT_EQ(pthread_attr_setstack(&attr, stack.data(), stack.size()), 0);
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, &attr, run_job, &job), 0);
    EXPECT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
#if defined(__SANITIZE_ADDRESS__)
    // Frames the thread left behind may still carry their poison marks.
    __asan_unpoison_memory_region(stack.data(), stack.size());
#endif
    return job.result;
}

bool holds(const std::vector<unsigned char>& bytes, const char* text) {
    const std::size_t n = std::strlen(text);
    return std::search(bytes.begin(), bytes.end(), text, text + n) != bytes.end();
}

TEST(PasswordWipe, NoRequestRecordLeavesThePasswordOnTheStack) {
    struct Case {
        const char* what;
        std::function<APIRET()> call;
    };
    const Case cases[] = {
        {"DosUserAdd",
         [] {
             UserAddInfo info{};
             info.cb = sizeof info;
             info.pszName = "alice";
             info.pszPassword = PASSWORD;
             return DosUserAdd(&info);
         }},
        {"DosUserChange",
         [] {
             UserChangeInfo info{};
             info.cb = sizeof info;
             info.uid = 7;
             info.pszPassword = PASSWORD;
             return DosUserChange(&info);
         }},
        {"DosUserRegister",
         [] {
             UserRegisterInfo info{};
             info.cb = sizeof info;
             info.pszName = "alice";
             info.pszPassword = PASSWORD;
             return DosUserRegister(&info);
         }},
    };
    for (APIRET driver_result : {APIRET{NO_ERROR}, APIRET{0xFF13}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " answered with " + std::to_string(driver_result));
            fakes::Installed fake;
            fakes::script({fakes::result(driver_result)});
            std::vector<unsigned char> stack(STACK_SIZE, 0);
            run_on_stack(stack, c.call);
            std::vector<fakes::RecordedCall> calls = fakes::calls();
            ASSERT_EQ(calls.size(), 1u);
            ASSERT_TRUE(holds(calls[0].request.bytes, PASSWORD))
                << "the driver never saw the password";
            EXPECT_FALSE(holds(stack, PASSWORD));
        }
    }
}

}  // namespace
