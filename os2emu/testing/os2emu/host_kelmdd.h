// SPDX-License-Identifier: ISC
// The security driver "KELMDD$" of the stand-in, answering from the host's
// own user database: who the caller is, accounts by id or name, the account
// list, the process ids and the session leader. Every request that would
// change something, and the action and kill checks, are refused as write
// protected: the host's database is read-only through this device.
#pragma once

#include "os2emu/os2emu.h"

namespace os2emu {

// Installs the host-backed "KELMDD$" in the device table (replacing any
// device of that name); returns false when the table refuses it. The
// library does this at load when OS2EMU_KELMDD is unset or "host", and
// always in secure-execution mode, which reads no setting. Not
// exported: tests reach it through os2emu_static, as the table's calls.
bool install_host_kelmdd();

// The directory whose numeric entries are the host's process ids, which
// REQ_QUERY_PIDS reports: "/proc". Tests hand the device a list of their own.
extern const char* host_process_dir;

}  // namespace os2emu
