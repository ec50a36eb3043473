// SPDX-License-Identifier: ISC
// Whether this process runs in secure-execution mode, as the loader judged
// it when the program started; the one place that asks. Private to the
// stand-in.
#pragma once

namespace os2emu {

[[nodiscard]] bool secure_execution() noexcept;

}  // namespace os2emu
