/* SPDX-License-Identifier: ISC */
/* Reports whether this process found a "KELMDD$" at load: exit 0 when it
 * opens, 1 when the machine has none, 2 for any other answer. */
#include <os2emu/os2emu.h>

#include <stddef.h>

int main(void) {
    HFILE h = 0;
    ULONG action = 0;
    APIRET rc = DosOpen("KELMDD$", &h, &action, 0, FILE_SYSTEM, OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE, NULL);
    if (rc == NO_ERROR) {
        DosClose(h);
        return 0;
    }
    return rc == ERROR_FILE_NOT_FOUND ? 1 : 2;
}
