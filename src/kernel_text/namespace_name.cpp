#include "kernel_text/namespace_name.h"

#include <string>

#include "kernel_text/decimal.h"

namespace quarry781 {

bool parse_namespace_name(std::string_view text, NamespaceName& name) {
  const size_t open = text.find(":[");
  if (open == std::string_view::npos || open == 0 || text.back() != ']') return false;
  const std::string_view digits = text.substr(open + 2, text.size() - open - 3);
  // parse_decimal_u64 also takes a trailing line feed, which no kernel name holds.
  if (!digits.empty() && digits.back() == '\n') return false;
  uint64_t inode = 0;
  if (!parse_decimal_u64(std::string(digits), inode)) return false;
  name.type = text.substr(0, open);
  name.inode = inode;
  return true;
}

bool begins_namespace_name(std::string_view text, std::string_view type) {
  return text.size() >= type.size() + 2 && text.substr(0, type.size()) == type &&
         text.substr(type.size(), 2) == ":[";
}

}  // namespace quarry781
