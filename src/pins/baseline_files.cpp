#include "pins/baseline_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/device_paths.h"
#include "base/error.h"
#include "fs/file_expectation.h"
#include "fs/file_identity.h"
#include "fs/open_anchored.h"

namespace quarry781 {
namespace {

constexpr uint32_t kAnchorMaxBytes = 4194304;
constexpr uint32_t kProtectedMaxBytes = 6291456;

// Metadata first; the content is read only when all of it matches.
bool protected_file_matches(const ProtectedForeignFile& row, uint64_t data_device) {
  const UniqueFd fd = open_anchored(row.path, false, O_RDONLY);
  FileExpectation expected;
  expected.type = FileType::Regular;
  expected.device = data_device;
  expected.inode = row.ino;
  expected.size = row.size;
  expected.mode = row.mode;
  expected.links = 1;
  expected.sha256 = row.sha256;
  expected.read_max = kProtectedMaxBytes;
  const FileCheck check = check_file(fd.get(), expected);
  require(check.failed != FileField::Stat, "fstat_failed");
  return check.matches();
}

bool is_within_system(const std::string& path) {
  const std::string top = kSystemPath;
  return path.compare(0, top.size(), top) == 0 &&
         (path.size() == top.size() || path[top.size()] == '/');
}

}  // namespace

void check_baseline_anchors(const BuildPins& pins) {
  for (const BaselineAnchor& anchor : pins.baseline_anchors) {
    const FileIdentity id =
        capture_file_identity(anchor.path, kAnchorMaxBytes, FileOwnerRule::Root, false);
    require(id.sha256 == anchor.sha256, join_detail("baseline_anchor_changed:", anchor.path));
    // Equal bytes are not the system's file: a copy bound over a /system
    // directory from a writable file system has them too.
    require(!is_within_system(anchor.path) || id.dev == pins.system_block_rdev,
            join_detail("baseline_anchor_not_on_system_device:", anchor.path));
  }
}

void check_protected_foreign_files(const BuildPins& pins) {
  for (const ProtectedForeignFile& row : pins.protected_files) {
    require(protected_file_matches(row, pins.store_device),
            join_detail("protected_foreign_file_changed:", row.path));
  }
}

}  // namespace quarry781
