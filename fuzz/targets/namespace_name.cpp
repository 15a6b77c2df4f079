// The reader of the kernel's names of namespaces ("mnt:[4026531840]": a
// namespace link's text, the root of an nsfs mount). Properties: an
// accepted text is exactly its type, ":[", the inode's canonical decimal
// and "]"; a refusal leaves the output untouched; a name made of any type
// without ":[" and any inode reads back as that type and inode.
#include <cstdint>
#include <string>

#include "fuzz_target.h"
#include "kernel_text/namespace_name.h"

namespace {

using quarry781::NamespaceName;
using quarry781_fuzz::check;

constexpr uint64_t kUntouched = 0x5eed5eed5eed5eedULL;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = quarry781_fuzz::input_text(data, size);
  NamespaceName name{"untouched", kUntouched};
  if (!quarry781::parse_namespace_name(text, name)) {
    check(name.type == "untouched" && name.inode == kUntouched,
          "a refused name leaves the output untouched");
  } else {
    const std::string type(name.type);
    check(!type.empty() && type.find(":[") == std::string::npos, "the type is before the first :[");
    check(text == type + ":[" + std::to_string(name.inode) + "]",
          "an accepted name is its type and canonical inode");
    check(quarry781::begins_namespace_name(text, type), "an accepted name begins as its type's");
  }

  // The input as a type: a name of it is read back whole.
  if (!text.empty() && text.find(":[") == std::string::npos) {
    const uint64_t inode = size * 2654435761u;
    const std::string made = text + ":[" + std::to_string(inode) + "]";
    NamespaceName back;
    check(quarry781::parse_namespace_name(made, back) && back.type == text && back.inode == inode,
          "a name of any type reads back as that type and inode");
    check(quarry781::begins_namespace_name(made, text), "a made name begins as its type's");
  }
  return 0;
}
