// The reader of the kernel's list of file system types. Properties: an
// accepted text is a sequence of the kernel's lines ("nodev" or nothing, a
// tab, a printable name without spaces, a line feed); a type is listed
// exactly when one of those lines names it; adding a line for a type makes
// it listed, a bad line stays bad whatever follows, and a text cut
// anywhere but after a line feed is never believed to lack anything.
#include <string>
#include <string_view>

#include "fuzz_target.h"
#include "kernel_text/proc_filesystems.h"

namespace {

using quarry781::filesystem_listing;
using quarry781::FilesystemListing;
using quarry781_fuzz::check;

// The first line's name, or empty.
std::string first_name(const std::string& text) {
  const size_t tab = text.find('\t');
  const size_t end = text.find('\n');
  if (tab == std::string::npos || end == std::string::npos || tab > end) return "";
  return text.substr(tab + 1, end - tab - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = quarry781_fuzz::input_text(data, size);
  const FilesystemListing selinux = filesystem_listing(text, "selinuxfs");
  const FilesystemListing proc = filesystem_listing(text, "proc");
  // Well-formedness does not depend on the name asked for.
  check((selinux == FilesystemListing::Malformed) == (proc == FilesystemListing::Malformed),
        "malformed whatever the name");
  if (selinux == FilesystemListing::Malformed) {
    // A bad line stays bad whatever lines follow it.
    if (!text.empty() && text.back() == '\n')
      check(filesystem_listing(text + "nodev\tselinuxfs\n", "selinuxfs") ==
                FilesystemListing::Malformed,
            "a malformed line stays malformed");
    return 0;
  }
  check(!text.empty() && text.back() == '\n', "accepted text ends its last line");
  const std::string name = first_name(text);
  check(!name.empty() && filesystem_listing(text, name) == FilesystemListing::Listed,
        "the first line's type is listed");
  check(filesystem_listing(text + "\tselinuxfs\n", "selinuxfs") == FilesystemListing::Listed,
        "an added line lists its type");
  check(filesystem_listing(text + "nodev\tselinuxfs", "selinuxfs") == FilesystemListing::Malformed,
        "a line cut before its line feed is malformed");
  check(filesystem_listing(text, name + "x") != FilesystemListing::Listed ||
            text.find("\t" + name + "x\n") != std::string::npos,
        "only whole names are listed");
  // A cut inside the text is believed only when it falls after a line feed.
  const size_t cut = text.size() / 2;
  if (cut > 0 && text[cut - 1] != '\n')
    check(filesystem_listing(std::string_view(text).substr(0, cut), "selinuxfs") ==
              FilesystemListing::Malformed,
          "a text cut inside a line is malformed");
  return 0;
}
