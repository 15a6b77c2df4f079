// The least number of bytes a run must hash: every SHA-256 digest the proof
// schedule takes, of the files and texts it takes them of, each as often as
// the schedule repeats it. A run that hashes more digests something twice
// within one proof, or outside the schedule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarry781::bench {

struct HashedSizes {
  uint64_t manifest = 0;   // the signed manifest (also its canonical rendering)
  uint64_t signature = 0;  // the signature file
  uint64_t record = 0;     // the record (the manifest's record digest is of the same text)
  uint64_t stage = 0;      // the stage file (the stage digest likewise)
  uint64_t backup = 0;
  uint64_t agent = 0;            // agent executable
  uint64_t watchdog = 0;         // watchdog executable
  uint64_t preinstall = 0;       // /system/bin/preinstall.sh
  uint64_t din_deploy = 0;       // the second owner-recovery file
  uint64_t sync_id = 0;          // each of the three sync id files
  uint64_t anchors = 0;          // the four baseline anchors together
  uint64_t protected_files = 0;  // the three protected files together
};

struct ScheduleLine {
  std::string what;
  uint64_t bytes = 0;  // per occurrence
  uint64_t inspect = 0;
  uint64_t finish = 0;
};

std::vector<ScheduleLine> hash_schedule(const HashedSizes& sizes);
uint64_t schedule_total(const std::vector<ScheduleLine>& lines, bool finish);

}  // namespace quarry781::bench
