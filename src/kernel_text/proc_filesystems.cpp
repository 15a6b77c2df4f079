#include "kernel_text/proc_filesystems.h"

#include <cstddef>

namespace quarry781 {
namespace {

constexpr std::string_view kNoDevice = "nodev";

// A type's name as the kernel registers it: printable, no space or tab.
bool is_type_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace

FilesystemListing filesystem_listing(std::string_view text, std::string_view name) {
  if (text.empty() || text.back() != '\n') return FilesystemListing::Malformed;
  bool listed = false;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return FilesystemListing::Malformed;
    const std::string_view flag = line.substr(0, tab);
    const std::string_view type = line.substr(tab + 1);
    if ((!flag.empty() && flag != kNoDevice) || !is_type_name(type))
      return FilesystemListing::Malformed;
    if (type == name) listed = true;
  }
  return listed ? FilesystemListing::Listed : FilesystemListing::NotListed;
}

}  // namespace quarry781
