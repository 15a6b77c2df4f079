// Which baseline anchor beneath /system a mount of another device covers,
// told from a mountinfo table alone: nothing is opened or looked up through
// the mount, so a file system that never answers (a stopped FUSE daemon)
// cannot stall the check, and a copy bound from a writable file system is
// refused before its bytes are read.
#pragma once

#include <string>

#include "build_pins/build_pins.h"

namespace quarry781 {

// The first anchor, in table order, beneath /system that lies at or beneath
// the mount point of any mount at or beneath /system whose device is not
// the system block device; "" when there is none. Every line counts, also
// one stacked under another: which mount of a stack a lookup reaches is
// the kernel's to say, and this check asks nothing. Throws
// "mountinfo_format_invalid" or "mountinfo_fields_invalid".
std::string anchor_on_other_device(const std::string& mountinfo, const BuildPins& pins);

}  // namespace quarry781
