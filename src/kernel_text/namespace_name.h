// The kernel's name of a namespace, "<type>:[<inode>]": the text of a
// namespace link under /proc (ns/mnt, or a descriptor of one) and the root
// field of an nsfs mount in mountinfo. Pure functions.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarry781 {

// The type of a mount namespace's name.
inline constexpr std::string_view kMountNamespaceType = "mnt";

struct NamespaceName {
  std::string_view type;  // before the first ":[", never empty; a view into the text
  uint64_t inode = 0;
};

// Whether text is a namespace name: a type, ":[", the inode as a canonical
// decimal (no sign, no leading zero, nothing else), "]" ending the text.
// name is left unchanged when it is not.
bool parse_namespace_name(std::string_view text, NamespaceName& name);

// Whether text begins as a name of the type does: the type, then ":[".
bool begins_namespace_name(std::string_view text, std::string_view type);

}  // namespace quarry781
