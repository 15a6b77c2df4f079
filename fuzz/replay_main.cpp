// Runs a fuzz target over saved inputs without libFuzzer: every file of
// each directory argument (in name order) and every file argument, once.
// Lets a compiler without libFuzzer (g++) and the sanitizer tree replay the
// corpora. Fails when an argument cannot be read or names no input at all,
// so a missing corpus cannot pass as an empty success.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fs/dir_entries.h"
#include "fuzz_target.h"

namespace {

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of a directory, sorted; false when it cannot be listed.
bool list_inputs(const std::string& dir, std::vector<std::string>& inputs) {
  quarry781::DirEntries stream = quarry781::DirEntries::listing_of_path(dir);
  if (!stream.valid()) return false;
  std::vector<std::string> names;
  std::string name;
  while (stream.next_name(name)) {
    if (name != "." && name != "..") names.push_back(name);
  }
  if (errno != 0) return false;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names)
    inputs.push_back(dir + "/" + n);
  return true;
}

bool read_input(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!is_directory(arg)) {
      inputs.push_back(arg);
    } else if (!list_inputs(arg, inputs)) {
      std::fprintf(stderr, "cannot list %s\n", arg.c_str());
      return 1;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE... (no input found)\n", argv[0]);
    return 1;
  }
  for (const std::string& path : inputs) {
    std::string bytes;
    if (!read_input(path, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
