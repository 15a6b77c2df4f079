// The proof that this is the pinned device in its boot: full unconfined
// root, the pinned identity, SELinux disabled, /system read-only in every
// view and both this process and process 1 in the boot mount namespace.
// Every difference gives the one token
// "maintenance_original_boot_namespace_or_readonly_changed", so the outcome
// does not tell which fact differed.
#pragma once

#include "build_pins/build_pins.h"
#include "env/environment_probe.h"

namespace quarry781 {

// The flags /system must carry: ro, nosuid, nodev, noatime, nodiratime and
// no other recognised option.
inline constexpr MountOptions kSystemMountFlags =
    kMountReadOnly | kMountNoSuid | kMountNoDev | kMountNoAtime | kMountNoDirAtime;

// Whether a probe shows the pinned device in its boot state.
bool environment_matches(const EnvironmentProbe& probe, const BuildPins& pins);

// The bootstrap privilege proof, a fresh probe, then the comparison.
void check_device_binding(const BuildPins& pins);

}  // namespace quarry781
