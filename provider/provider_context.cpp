// SPDX-License-Identifier: ISC
#include "provider_context.h"

#include <stdarg.h>
#include <stdint.h>

namespace provider {

void raise_error_at(const ProviderContext* context, const char* file, int line,
                    const char* function, Reason reason, const char* format, ...) {
    if (context->new_error == nullptr || context->vset_error == nullptr) {
        return;
    }
    context->new_error(context->handle);
    if (context->set_error_debug != nullptr) {
        context->set_error_debug(context->handle, file, line, function);
    }
    va_list args;
    va_start(args, format);
    context->vset_error(context->handle, static_cast<uint32_t>(reason), format, args);
    va_end(args);
}

}  // namespace provider
