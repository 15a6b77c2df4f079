// Whether a rename between two directories can happen at all: the kernel
// renames only within one mount (EXDEV otherwise, even between two mounts
// of one file system).
#pragma once

namespace quarry781 {

enum class MountRelation { Same, Different, Unknown };

// Asks the kernel the rename's own question without renaming anything:
// renameat of "." in a to "." in b. The kernel compares the two parents'
// mounts first (EXDEV) and refuses "." as a name to move only then
// (EBUSY); both orders are the same from 3.x to 6.x. Unknown (errno set)
// when the answer is neither.
MountRelation mount_relation_for_rename(int dir_a, int dir_b);

}  // namespace quarry781
