/*
 * Defines the exception's destructor out of line, giving its vtable one home.
 */
#include "recovery/proc_gone.h"

namespace quarry781_recovery {

ProcGone::~ProcGone() = default;

}  // namespace quarry781_recovery
