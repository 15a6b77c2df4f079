// What would stop a finish run after its intent, proven before the intent.
//
// The intent locks every later run out. A condition already present that a
// later phase would meet must therefore be found while nothing is written:
// by inspect, and by finish before its intent. The same conditions arising
// during the run are still caught by the checks around each change.
#pragma once

#include "build_pins/build_pins.h"
#include "manifest/manifest.h"

namespace quarry781 {

// An entry under a holding name in the finish directory (a descriptor of
// it): an object an earlier removal took there and did not finish with.
// Throws "finish_holding_leftover_present:<path> (<kind>, <size> bytes,
// inode <inode>)". Checked before anything else about an earlier run, so
// that the stranded object is named even where that run's intent exists.
void require_no_holding_leftover(int finish_dir);

// Throws at the first condition found, in this order:
// - the immutable or append-only attribute on an object the run renames or
//   removes, or on a directory whose entries it changes
//   ("finish_object_attribute_blocks_change:<path>");
// - a directory the run renames from on another mount than the finish
//   directory it renames into ("finish_rename_crosses_mounts:<path>");
// - another open of the backup, the record or the stage file that no /proc
//   entry shows: in flight in a unix socket, a loop device's backing file
//   ("finish_hidden_input_consumer_preserve:<path>");
// - too few free blocks or inodes on the data partition for every file the
//   run writes ("finish_data_space_insufficient:blocks" or ":inodes").
// Changes nothing.
void prove_run_prerequisites(const Manifest& manifest, const BuildPins& pins);

}  // namespace quarry781
