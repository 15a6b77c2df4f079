#include "signed_pair.h"

#include "manifest/signed_input.h"
#include "tool_io.h"

namespace quarry781::sign {

SignedPairFiles read_signed_pair(const std::string& manifest_path,
                                 const std::string& signature_path) {
  SignedPairFiles pair;
  pair.manifest_path = manifest_path;
  pair.manifest = read_input_file(manifest_path, kManifestMaxBytes + 1, pair.manifest_size);
  pair.signature_path = signature_path;
  pair.signature = read_input_file(signature_path, kSignatureBytes + 1, pair.signature_size);
  return pair;
}

std::vector<std::string> size_findings(const SignedPairFiles& pair) {
  // The device answers a size it refuses with a bare token that names
  // neither file (a signature with a line feed after it, 65 bytes, reads
  // invalid_file_size); here each file is named with its size.
  std::vector<std::string> findings;
  if (pair.manifest_size == 0 || pair.manifest_size > kManifestMaxBytes)
    findings.push_back("the manifest " + pair.manifest_path + " is " +
                       std::to_string(pair.manifest_size) + " bytes: the device takes 1 to " +
                       std::to_string(kManifestMaxBytes));
  if (pair.signature_size != kSignatureBytes)
    findings.push_back("the signature file " + pair.signature_path + " is " +
                       std::to_string(pair.signature_size) + " bytes: the device takes exactly " +
                       std::to_string(kSignatureBytes) + " raw bytes");
  return findings;
}

}  // namespace quarry781::sign
