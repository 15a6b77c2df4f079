// Pinned files: baseline anchors, protected foreign files, owner-recovery
// rows, the remount gate and the device sync id.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/file_expectation.h"
#include "fs/file_identity.h"
#include "fs/fs_type.h"
#include "fs/open_anchored.h"
#include "fs/read_to_end.h"
#include "fs/sha256.h"
#include "fs/stable_read.h"
#include "kernel_text/text_tokens.h"
#include "survey.h"

namespace quarry781::survey {
namespace {

constexpr const char* kMustBeAbsent[] = {kVendorRemountEntry, kRuntimeHandoffState,
                                         kRuntimeLayoutPath};

void survey_protected(BuildPins& pins) {
  for (ProtectedForeignFile& row : pins.protected_files) {
    const UniqueFd fd = open_anchored(row.path, false, O_RDONLY);
    FileExpectation expected;
    expected.type = FileType::Regular;
    expected.links = 1;
    expected.device = pins.store_device;
    const FileCheck check = check_file(fd.get(), expected);
    require_fact(check.failed != FileField::Stat && check.failed != FileField::Type &&
                     check.failed != FileField::Links,
                 row.path, "is not a single-link regular file");
    require_fact(check.matches(), row.path, "is not on the data partition");
    const struct stat& st = check.seen;
    row.size = static_cast<uint64_t>(st.st_size);
    row.ino = static_cast<uint64_t>(st.st_ino);
    row.mode = st.st_mode & 07777;
    row.sha256 = sha256_hex(read_whole_file(fd.get(), 6u << 20));
  }
}

void survey_owner_recovery(BuildPins& pins) {
  for (PinnedFile& row : pins.owner_recovery_files) {
    // The wider owner rule comes first because the group is not known until the file is captured.
    // A group other than 2000 leads to a second capture that replaces the first, so the row is
    // filled from a single capture made under the rule that applies to it.
    FileIdentity id =
        capture_file_identity(row.path, 4u << 20, FileOwnerRule::RootShellOrSystem, false);
    // The device check captures a row under the root-only rule unless its
    // group is 2000; the survey applies the same rule.
    if (id.gid != 2000) id = capture_file_identity(row.path, 4u << 20, FileOwnerRule::Root, false);
    row.size = id.size;
    row.dev = id.dev;
    row.ino = id.ino;
    row.uid = id.uid;
    row.gid = id.gid;
    row.mode = id.mode;
    row.sha256 = id.sha256;
  }
}

void survey_gate(BuildPins& pins) {
  const UniqueFd fd(::open(kGatePath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  require_fact(fd.valid(), kGatePath, "cannot be opened");
  FileExpectation expected;
  expected.type = FileType::Regular;
  expected.owner = FileOwner{0, 0};
  expected.mode = 0666;
  expected.links = 1;
  const FileCheck check = check_file(fd.get(), expected);
  require_fact(check.matches(), kGatePath, "is not a root-owned 0666 regular file");
  const struct stat& st = check.seen;
  require_fact(fd_is_fs_type(fd.get(), kSysfsMagic) == FsTypeAnswer::Yes, kGatePath,
               "is not on sysfs");
  const BoundedText value = read_text_to_end(fd.get(), 32);
  require_fact(value.end == TextEnd::Whole && value.content == "0\n", kGatePath,
               "does not read \"0\"");
  pins.gate_dev = static_cast<uint64_t>(st.st_dev);
  pins.gate_ino = static_cast<uint64_t>(st.st_ino);
}

void survey_sync_id(BuildPins& pins) {
  for (const char* path : kSyncIdPaths) {
    const FileIdentity id = capture_file_identity(path, 65536, FileOwnerRule::Root, false);
    // The first path supplies the digest while the pin is still empty, so its own check holds. The
    // later paths are compared with it, and one differing copy refuses the device.
    if (pins.sync_id_sha256.empty()) pins.sync_id_sha256 = id.sha256;
    require_fact(id.sha256 == pins.sync_id_sha256, path,
                 "differs from " + std::string(kSyncIdPaths[0]));
  }
  pins.device_sn = without_line_ends(read_file_bounded(kSyncIdPaths[0], 65536));
}

}  // namespace

void survey_files(BuildPins& pins) {
  for (size_t i = 0; i < kBaselineAnchorCount; ++i) {
    pins.baseline_anchors[i].path = kBaselineAnchorPaths[i];
    pins.baseline_anchors[i].sha256 =
        capture_file_identity(kBaselineAnchorPaths[i], 4u << 20, FileOwnerRule::Root, false).sha256;
  }
  // The row paths must be in place before survey_protected and survey_owner_recovery run, since
  // both open whatever path the row carries.
  for (size_t i = 0; i < kProtectedFileCount; ++i)
    pins.protected_files[i].path = kProtectedFilePaths[i];
  for (size_t i = 0; i < kOwnerRecoveryFileCount; ++i) {
    pins.owner_recovery_files[i].path = kOwnerRecoveryFilePaths[i];
  }
  survey_protected(pins);
  survey_owner_recovery(pins);
  survey_gate(pins);
  survey_sync_id(pins);
  for (const char* path : kMustBeAbsent) {
    struct stat st;
    // lstat makes a dangling symbolic link count as present. Only ENOENT passes; another failure,
    // such as a denied lookup, does not prove absence and is refused.
    require_fact(::lstat(path, &st) != 0 && errno == ENOENT, path, "exists");
  }
}

}  // namespace quarry781::survey
