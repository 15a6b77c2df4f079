#include "kernel_text/partitions.h"

#include "base/error.h"
#include "kernel_text/decimal.h"

namespace quarry781 {
namespace {

constexpr char kPartitionsHeader[] = "major minor  #blocks  name\n\n";
constexpr char kInvalid[] = "recovery_partitions_invalid";

bool is_name_char(char c) {
  return c > ' ' && c < 0x7f;
}

// The space-separated fields of one line; false if a field is empty or a
// byte is neither a space nor printable.
bool split_fields(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  for (const char c : line) {
    if (c == ' ') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else if (is_name_char(c)) {
      field += c;
    } else {
      return false;
    }
  }
  if (!field.empty()) fields.push_back(field);
  return true;
}

bool parse_u32(const std::string& text, uint32_t& value) {
  uint64_t wide = 0;
  if (text.find('\n') != std::string::npos || !parse_decimal_u64(text, wide) || wide > 0xffffffffu)
    return false;
  value = static_cast<uint32_t>(wide);
  return true;
}

}  // namespace

std::vector<PartitionLine> parse_partitions(const std::string& text) {
  const size_t header = sizeof kPartitionsHeader - 1;
  require(text.compare(0, header, kPartitionsHeader) == 0, kInvalid);
  std::vector<PartitionLine> lines;
  std::vector<std::string> fields;
  size_t at = header;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    require(end != std::string::npos, kInvalid);
    require(split_fields(text.substr(at, end - at), fields) && fields.size() == 4, kInvalid);
    PartitionLine line;
    uint64_t blocks = 0;
    require(parse_u32(fields[0], line.major) && parse_u32(fields[1], line.minor) &&
                parse_decimal_u64(fields[2], blocks),
            kInvalid);
    line.name = fields[3];
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace quarry781
