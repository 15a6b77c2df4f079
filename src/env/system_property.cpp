#include "env/system_property.h"

#include <cstring>

#include "base/device_paths.h"
#include "fs/stable_read.h"

#if defined(__BIONIC__)
// The platform's property reader: copies the value (at most 91 bytes and a
// NUL) into value and returns its length, 0 when the property is not set.
extern "C" int __system_property_get(const char* name, char* value);
#endif

namespace quarry781 {
namespace {

constexpr uint32_t kBuildPropMaxBytes = 65536;

}  // namespace

std::string find_build_prop_value(const std::string& build_prop, const std::string& name) {
  size_t start = 0;
  while (start < build_prop.size()) {
    size_t end = build_prop.find('\n', start);
    if (end == std::string::npos) end = build_prop.size();
    const std::string line = build_prop.substr(start, end - start);
    start = end + 1;
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == '=') {
      std::string value = line.substr(name.size() + 1);
      if (value.size() > kPropertyValueMax - 1) value.resize(kPropertyValueMax - 1);
      return value;
    }
  }
  return "";
}

std::string read_system_property(const char* name) {
#if defined(__BIONIC__)
  char value[kPropertyValueMax];
  std::memset(value, 0, sizeof value);
  const int length = __system_property_get(name, value);
  if (length < 1) return "";
  return std::string(value, static_cast<size_t>(length));
#else
  try {
    return find_build_prop_value(read_file_bounded(kBuildPropPath, kBuildPropMaxBytes), name);
  } catch (const std::exception&) {
    // A missing or unreadable build.prop is an unset property: the binding
    // check fails on the empty value, with its own token.
    return "";
  }
#endif
}

}  // namespace quarry781
