// SPDX-License-Identifier: ISC
// The record that the user database hands DosUserQuery. This program
// defines the two calls itself, so they take the place of the library's and
// see the caller's record exactly as it was built.
#include "portability/user_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wardlex.h"

namespace {

UserQueryInfo seen;
std::string seen_name;
LONG seen_uid = 0;
APIRET query_result = NO_ERROR;

}  // namespace

extern "C" APIRET APIENTRY DosUserQuery(UserQueryInfo* pInfo) noexcept {
    seen = *pInfo;
    seen_uid = *pInfo->puid;
    seen_name.assign(pInfo->pszName, strnlen(pInfo->pszName, pInfo->cbName + 1));
    if (query_result != NO_ERROR) {
        return query_result;
    }
    std::strcpy(pInfo->pszName, "dana");
    *pInfo->puid = 321;
    *pInfo->pgid = 654;
    std::strcpy(pInfo->pszHomeDir, "/home/dana");
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosUserQueryCurrent(char*, ULONG, LONG*) noexcept {
    return ERROR_FILE_NOT_FOUND;
}

namespace {

TEST(UserDbRequest, TheQueryRecordAsksForEveryFieldButTheExtraText) {
    query_result = NO_ERROR;
    struct passwd* pw = portability::getpwuid(321);
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(seen.cb, 60u);
    EXPECT_EQ(seen.pszName, pw->pw_name);
    EXPECT_EQ(seen.cbName, 80u);
    ASSERT_NE(seen.puid, nullptr);
    EXPECT_EQ(seen.pszComment, pw->pw_gecos);
    EXPECT_EQ(seen.cbComment, 2048u);
    EXPECT_NE(seen.pszCommand, nullptr);
    EXPECT_EQ(seen.cbCommand, 520u);
    EXPECT_EQ(seen.pszHomeDir, pw->pw_dir);
    EXPECT_EQ(seen.cbHomeDir, 260u);
    ASSERT_NE(seen.pgid, nullptr);
    EXPECT_EQ(seen.cbShell, 520u);
    EXPECT_EQ(seen.pszExtra, nullptr);
    EXPECT_EQ(seen.cbExtra, 0u);
    EXPECT_EQ(pw->pw_uid, 321u);
    EXPECT_EQ(pw->pw_gid, 654u);
    EXPECT_STREQ(pw->pw_dir, "/home/dana");
}

TEST(UserDbRequest, TheIdAskedForAndThePreviousNameGoOut) {
    query_result = NO_ERROR;
    ASSERT_NE(portability::getpwuid(321), nullptr);
    query_result = ERROR_ACCESS_DENIED;
    EXPECT_EQ(portability::getpwuid(77), nullptr);
    EXPECT_EQ(seen_uid, 77);
    EXPECT_EQ(seen_name, "dana") << "the name buffer is not cleared";
}

TEST(UserDbRequest, GetuidIsZeroWithoutTheDriver) { EXPECT_EQ(portability::getuid(), 0u); }

}  // namespace
