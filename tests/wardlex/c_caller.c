/* SPDX-License-Identifier: ISC */
/* A C program that uses the library as any OS/2 program would: it includes
 * the public header (beside the platform's own) with the C compiler and
 * calls the library without the driver. Exits 0 when every answer is as
 * documented. */
#include <os2emu/os2emu.h>
#include <wardlex.h>

#include <stdio.h>
#include <string.h>

static int failures;

static void expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "c_caller: %s\n", what);
        ++failures;
    }
}

int main(void) {
    char version[6] = "#####";
    char name[16] = "unchanged";
    long uid = 1234;
    long sessman = 0;
    unsigned long length = 0;
    UserQueryInfo query;
    UserAddInfo add = {sizeof add, "user", NULL, NULL, NULL, NULL, 0, NULL, NULL};

    expect(DosUserQueryVersion(version) == NO_ERROR, "version call fails");
    expect(memcmp(version, "0.4.1", 5) == 0 && version[5] == '\0', "version bytes");

    expect(DosUserQueryCurrent(name, sizeof name, &uid) == ERROR_FILE_NOT_FOUND,
           "current user without driver");
    expect(uid == 1234 && strcmp(name, "unchanged") == 0, "current user wrote back");

    memset(&query, 0, sizeof query);
    query.cb = sizeof query;
    expect(DosUserQuery(&query) == ERROR_INVALID_PARAMETER, "query naming nobody");
    query.puid = &uid;
    expect(DosUserQuery(&query) == ERROR_FILE_NOT_FOUND, "query without driver");

    expect(DosUserQuerySessMan(&sessman) == ERROR_FILE_NOT_FOUND && sessman == -1,
           "session manager without driver");
    expect(DosUserList(NULL, &length) == ERROR_FILE_NOT_FOUND && length == 0, "list");
    expect(DosUserAdd(&add) == ERROR_FILE_NOT_FOUND, "add without driver");
    expect(DosUserAclAdd(1, "list", NULL, 0) == ERROR_FILE_NOT_FOUND, "acl add");
    expect(sizeof(UserQueryInfo) == 60 && sizeof(UserRegisterInfo) == 52, "record sizes");
    {
        HFILE h = 0;
        ULONG action = 0;
        expect(DosOpen("KELMDD$", &h, &action, 0, FILE_SYSTEM, OPEN_ACTION_OPEN_IF_EXISTS,
                       OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE, NULL) == ERROR_FILE_NOT_FOUND,
               "the machine has no driver");
    }
    if (failures == 0) {
        puts("c_caller: ok");
    }
    return failures == 0 ? 0 : 1;
}
