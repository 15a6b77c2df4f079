// The proof that this process holds the full privileges of the boot-time
// root context: every user and group id 0, all 37 capabilities in the
// permitted, effective and bounding sets, and no seccomp filter. Judged
// from the kernel's own account, /proc/self/status.
#pragma once

#include <string>

namespace quarry781 {

// Reads /proc/self/status (at most 16384 bytes) and proves it. Throws
// "bootstrap_all_root_ids_required", "bootstrap_full_caps_required",
// "bootstrap_seccomp_disabled_required", "bootstrap_root_status_incomplete",
// or the kernel stream reader's messages.
void prove_bootstrap_privileges();

// The proof on a status text: exactly six proven lines (Uid, Gid, CapPrm,
// CapEff, CapBnd, Seccomp); a missing or repeated line fails.
void prove_bootstrap_status(const std::string& status);

}  // namespace quarry781
