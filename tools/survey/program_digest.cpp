#include "program_digest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/error.h"
#include "fs/open_anchored.h"
#include "fs/stable_read.h"
#include "survey.h"

namespace quarry781::survey {
namespace {

// A link at the path or in a directory above it is refused, not followed:
// the digest must be that of the file the path names. The runbook copies
// regular files into a root-only directory, so a link there was put by
// someone else, who can point it elsewhere between the check and the run.
UniqueFd open_program(const std::string& path) {
  try {
    return open_anchored(path, false, O_RDONLY);
  } catch (const Error& e) {
    throw SurveyRefusal(e.what());
  }
}

}  // namespace

std::string program_digest_line(const std::string& path) {
  const UniqueFd fd = open_program(path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw SurveyRefusal(syscall_message("fstat", path));
  // A FIFO or a device named by mistake is refused before any read, as
  // every input of the operator tools is.
  if (!S_ISREG(st.st_mode)) throw SurveyRefusal(path + " is not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kProgramMaxBytes)
    throw SurveyRefusal(path + " is " + std::to_string(static_cast<uint64_t>(st.st_size)) +
                        " bytes: more than the " + std::to_string(kProgramMaxBytes) +
                        " a program may have");
  try {
    return "program_sha256 " + sha256_of_whole_file(fd.get(), kProgramMaxBytes) + "\n";
  } catch (const Error& e) {
    // A file that changes while it is read has no one digest to compare.
    throw SurveyRefusal(path + ": " + e.what());
  }
}

}  // namespace quarry781::survey
