// The store proofs' kernel texts: maps lines and the /proc/locks matching.
// Every line of the input is read as a maps line; an accepted one reads the
// same numbers from the kernel's own rendering of them. The input as a
// whole is read as /proc/locks: a table that proves our lock no longer does
// with any other lock on the file added, and a table without the file
// proves it once our flock is added.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "kernel_text/proc_text.h"
#include "kernel_text/text_tokens.h"

namespace {

using quarry781_fuzz::check;

constexpr char kKey[] = "b3:03:131083";
constexpr char kPid[] = "412";

void check_maps_line(const std::string& line) {
  quarry781::MapsLine parsed;
  parsed.inode = 7;
  if (!quarry781::parse_maps_line(line, parsed)) {
    check(parsed.inode == 7, "a refused maps line leaves the output untouched");
    return;
  }
  char rendered[96];
  std::snprintf(rendered, sizeof rendered, "00400000-0040b000 r-xp 00000000 %02x:%02x %" PRIu64,
                static_cast<unsigned>(parsed.device_major),
                static_cast<unsigned>(parsed.device_minor), parsed.inode);
  quarry781::MapsLine again;
  check(quarry781::parse_maps_line(rendered, again), "the kernel's rendering parses");
  check(again.device_major == parsed.device_major && again.device_minor == parsed.device_minor &&
            again.inode == parsed.inode,
        "the kernel's rendering reads the same numbers");
}

std::string with_line(const std::string& locks, const std::string& line) {
  return locks + (locks.empty() || locks.back() == '\n' ? "" : "\n") + line;
}

void check_locks(const std::string& locks) {
  const std::string own =
      std::string("9: FLOCK  ADVISORY  WRITE ") + kPid + " " + kKey + " 0 EOF\n";
  if (quarry781::own_flock_is_the_only_lock(locks, kKey, kPid)) {
    const std::string posix = std::string("9: POSIX  ADVISORY  WRITE 77 ") + kKey + " 0 EOF\n";
    check(!quarry781::own_flock_is_the_only_lock(with_line(locks, posix), kKey, kPid),
          "another process's lock on the file is seen");
    check(!quarry781::own_flock_is_the_only_lock(with_line(locks, own), kKey, kPid),
          "a second flock of ours on the file is seen");
  } else if (locks.find(kKey) == std::string::npos) {
    check(quarry781::own_flock_is_the_only_lock(with_line(locks, own), kKey, kPid),
          "our flock alone on the file is proven");
  }
}

// An accepted fdinfo text reads the same flags from the kernel's own
// rendering of them; a refused one leaves the output untouched.
void check_fdinfo(const std::string& text) {
  uint32_t flags = 7;
  if (!quarry781::parse_fdinfo_flags(text, flags)) {
    check(flags == 7, "a refused fdinfo leaves the flags untouched");
    return;
  }
  char rendered[64];
  std::snprintf(rendered, sizeof rendered, "pos:\t0\nflags:\t0%o\nmnt_id:\t9\n",
                static_cast<unsigned>(flags));
  uint32_t again = 0;
  check(quarry781::parse_fdinfo_flags(rendered, again) && again == flags,
        "the kernel's rendering of the flags reads the same flags");
}

}  // namespace

// The marks of a fanotify group's fdinfo: a refusal leaves the marks
// untouched; an accepted text has one mark per mark line; a mark line
// added in the kernel's form is one more mark of its kind; a malformed mark
// line added is refused whatever came before.
void check_fanotify(const std::string& text) {
  std::vector<quarry781::FanotifyMark> marks(1);
  marks[0].mount_id = 77;
  if (!quarry781::parse_fanotify_marks(text, marks)) {
    check(marks.size() == 1 && marks[0].mount_id == 77, "a refused fdinfo leaves the marks");
    return;
  }
  size_t mark_lines = 0;
  for (const std::string& line : quarry781::split_pieces(text, '\n'))
    mark_lines += line.rfind("fanotify ", 0) == 0 && line.rfind("fanotify flags:", 0) != 0;
  check(marks.size() == mark_lines, "one mark per mark line");
  const std::string base = text.empty() || text.back() == '\n' ? text : text + "\n";
  std::vector<quarry781::FanotifyMark> more;
  check(quarry781::parse_fanotify_marks(
            base + "fanotify mnt_id:2a mflags:0 mask:8 ignored_mask:0\n", more) &&
            more.size() == mark_lines + 1 &&
            more.back().kind == quarry781::FanotifyMark::Kind::Mount &&
            more.back().mount_id == 0x2a,
        "an added mount mark is one more mark");
  check(quarry781::parse_fanotify_marks(base + "fanotify sdev:fd00001 mflags:0 mask:8\n", more) &&
            more.back().kind == quarry781::FanotifyMark::Kind::FileSystem &&
            more.back().sdev == 0xfd00001,
        "an added file-system mark is one more mark");
  check(!quarry781::parse_fanotify_marks(base + "fanotify ino:XYZ sdev:1\n", more),
        "a malformed mark line is refused");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = quarry781_fuzz::input_text(data, size);
  for (const std::string& line : quarry781::split_pieces(text, '\n'))
    check_maps_line(line);
  check_locks(text);
  check_fdinfo(text);
  check_fanotify(text);
  return 0;
}
