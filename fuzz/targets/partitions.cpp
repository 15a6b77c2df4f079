// The reader of /proc/partitions. Properties: a refusal is the reader's one
// token; an accepted text is the header and one kernel-shaped line per
// block device, so its lines rendered again as the kernel writes them read
// back the same; a line added in the kernel's form is read as one more; a
// text cut inside a line is refused.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "fuzz_target.h"
#include "kernel_text/partitions.h"

namespace {

using quarry781::PartitionLine;
using quarry781_fuzz::check;

constexpr char kHeader[] = "major minor  #blocks  name\n\n";

bool parsed(const std::string& text, std::vector<PartitionLine>& lines) {
  try {
    lines = quarry781::parse_partitions(text);
    return true;
  } catch (const quarry781::Error& e) {
    check(quarry781_fuzz::is_one_of(e.what(), {"recovery_partitions_invalid"}),
          "a refused table gives the reader's token");
    return false;
  }
}

// One line as the kernel's show_partition writes it.
std::string kernel_line(const PartitionLine& line, uint64_t blocks) {
  char text[64];
  std::snprintf(text, sizeof text, "%4u  %7u %10" PRIu64 " ", line.major, line.minor, blocks);
  return text + line.name + "\n";
}

bool same(const std::vector<PartitionLine>& a, const std::vector<PartitionLine>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].major != b[i].major || a[i].minor != b[i].minor || a[i].name != b[i].name)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = quarry781_fuzz::input_text(data, size);
  std::vector<PartitionLine> lines;
  if (!parsed(text, lines)) return 0;

  check(text.compare(0, sizeof kHeader - 1, kHeader) == 0, "an accepted table has the header");
  size_t line_ends = 0;
  for (size_t at = sizeof kHeader - 1; at < text.size(); ++at)
    line_ends += text[at] == '\n' ? 1 : 0;
  check(line_ends == lines.size(), "one device per line");
  std::string rendered = kHeader;
  for (const PartitionLine& line : lines) {
    check(!line.name.empty() && line.name.find(' ') == std::string::npos, "a name is one field");
    rendered += kernel_line(line, 16384);
  }
  std::vector<PartitionLine> again;
  check(parsed(rendered, again) && same(again, lines),
        "the kernel's rendering reads back the same");

  const PartitionLine loop = {7, 8, "loop8"};
  check(parsed(text + kernel_line(loop, 0), again) && again.size() == lines.size() + 1 &&
            same({again.back()}, {loop}),
        "an added kernel line is one more device");
  if (!text.empty() && text.back() == '\n' && text.size() > sizeof kHeader - 1) {
    check(!parsed(text.substr(0, text.size() - 1), again), "a cut last line is refused");
  }
  return 0;
}
