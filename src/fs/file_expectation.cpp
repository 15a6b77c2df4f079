#include "fs/file_expectation.h"

#include <errno.h>

#include "fs/sha256.h"
#include "fs/stable_read.h"

namespace quarry781 {
namespace {

bool has_type(const struct stat& st, FileType type) {
  return type == FileType::Regular ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
}

template <typename T>
bool differs(const std::optional<T>& expected, uint64_t seen) {
  return expected.has_value() && static_cast<uint64_t>(*expected) != seen;
}

// The first metadata field that does not match.
FileField metadata_mismatch(const struct stat& st, const FileExpectation& row) {
  if (row.type.has_value() && !has_type(st, *row.type)) return FileField::Type;
  if (differs(row.links, static_cast<uint64_t>(st.st_nlink))) return FileField::Links;
  if (row.owner.has_value() && (row.owner->uid != static_cast<uint64_t>(st.st_uid) ||
                                row.owner->gid != static_cast<uint64_t>(st.st_gid))) {
    return FileField::Owner;
  }
  if (differs(row.mode, static_cast<uint64_t>(st.st_mode & 07777))) return FileField::Mode;
  if (differs(row.device, static_cast<uint64_t>(st.st_dev))) return FileField::Device;
  if (differs(row.inode, static_cast<uint64_t>(st.st_ino))) return FileField::Inode;
  if (differs(row.size, static_cast<uint64_t>(st.st_size))) return FileField::Size;
  return FileField::None;
}

}  // namespace

FileCheck check_file(int fd, const FileExpectation& row, std::string* content) {
  FileCheck check;
  if (::fstat(fd, &check.seen) != 0) {
    check.error = errno;
    check.seen = {};
    check.failed = FileField::Stat;
    return check;
  }
  // Metadata first: the content of a file that is not the expected one is
  // never read.
  check.failed = metadata_mismatch(check.seen, row);
  if (check.failed != FileField::None || !row.sha256.has_value()) return check;
  std::string digest;
  if (content != nullptr) {
    *content = read_whole_file(fd, row.read_max);
    digest = sha256_hex(*content);
  } else {
    digest = sha256_of_whole_file(fd, row.read_max);
  }
  if (digest != *row.sha256) check.failed = FileField::Digest;
  return check;
}

}  // namespace quarry781
