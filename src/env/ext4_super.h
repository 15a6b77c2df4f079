// The identity of an ext2/3/4 file system by its content: the UUID its
// super-block carries, and the file-system id the kernel derives from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/fs_type.h"  // kExt4SuperMagic, the super-block's magic too

namespace quarry781 {

// Where the primary super-block lies on the device, and its size.
inline constexpr uint64_t kExt4SuperOffset = 1024;
inline constexpr size_t kExt4SuperBytes = 1024;

// The UUID of the super-block (magic 0xEF53 at 0x38, UUID at 0x68) as
// lowercase 8-4-4-4-12 text; false when the bytes are no ext super-block.
bool ext4_super_uuid(const unsigned char (&super)[kExt4SuperBytes], std::string& uuid);

// The file-system id statfs reports for an ext file system with this UUID:
// the two little-endian 64-bit halves of the UUID XORed, low word first.
// False when the text is not a lowercase UUID.
bool ext4_fsid_of_uuid(const std::string& uuid, uint32_t (&fsid)[2]);

}  // namespace quarry781
