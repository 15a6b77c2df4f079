// A file checked against what is expected of it, through one descriptor:
// one fstat for the metadata, and only when all of it matches, the content's
// SHA-256 read through the same descriptor. The descriptor is what is
// checked, never a name: a file put under the name after the open is not
// what the check speaks for.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quarry781 {

enum class FileType { Regular, Directory };

struct FileOwner {
  uint64_t uid = 0;
  uint64_t gid = 0;
};

// What the file must be; a field left empty is not checked.
struct FileExpectation {
  std::optional<FileType> type;
  std::optional<FileOwner> owner;
  std::optional<uint64_t> mode;  // st_mode & 07777
  std::optional<uint64_t> links;
  std::optional<uint64_t> size;
  std::optional<uint64_t> device;
  std::optional<uint64_t> inode;
  // The content's digest (sha256_hex), read within read_max bytes.
  std::optional<std::string> sha256;
  uint32_t read_max = 0;
};

// The first field that did not match, in the order below; Stat when the
// fstat itself failed.
enum class FileField { None, Stat, Type, Links, Owner, Mode, Device, Inode, Size, Digest };

struct FileCheck {
  FileField failed = FileField::None;
  int error = 0;        // fstat's errno, for Stat
  struct stat seen {};  // what the fstat showed (zeroed when it failed)

  bool matches() const { return failed == FileField::None; }
};

// Checks the file open as `fd` (which stays the caller's) against `row`.
// The digest is read only when every other field matched, with the tokens
// of sha256_of_whole_file (a read that fails or sees the file change
// throws). With `content`, the content is read whole (read_whole_file)
// and kept there: the caller checks the very bytes the digest was taken of.
FileCheck check_file(int fd, const FileExpectation& row, std::string* content = nullptr);

}  // namespace quarry781
