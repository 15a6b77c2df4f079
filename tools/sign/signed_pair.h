// The signed pair as the signing tool reads it to check it, and the sizes
// of it that the device refuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarry781::sign {

// Each file's first bytes, up to one beyond the most the device reads (so
// that a longer file shows as longer), and its whole size.
struct SignedPairFiles {
  std::string manifest_path;
  std::string manifest;
  uint64_t manifest_size = 0;
  std::string signature_path;
  std::string signature;
  uint64_t signature_size = 0;
};

// Reads both files as the tool reads every input (read_input_file):
// throws ToolIoError naming the one that cannot be read.
SignedPairFiles read_signed_pair(const std::string& manifest_path,
                                 const std::string& signature_path);

// For each file whose size the device refuses, the file and its size:
// "the manifest PATH is N bytes: the device takes 1 to 8192" and "the
// signature file PATH is N bytes: the device takes exactly 64 raw bytes".
// Empty when the device takes both sizes.
std::vector<std::string> size_findings(const SignedPairFiles& pair);

}  // namespace quarry781::sign
