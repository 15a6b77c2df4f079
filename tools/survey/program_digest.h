// The installed program's digest in the form its build-info file carries
// it, so that an operator compares the program on the device with the one
// ota-finish-build-pinned built from the pins.
#pragma once

#include <cstdint>
#include <string>

namespace quarry781::survey {

// Programs larger than this are refused: no build of the program comes
// near it, and the digest is streamed, so the bound costs no memory.
inline constexpr uint32_t kProgramMaxBytes = 256u << 20;

// "program_sha256 <64 lowercase hex>\n", the line of OUT.build-info, for
// the regular file at path (absolute), opened by a walk from "/" that
// follows no link and read whole under the checks of sha256_of_whole_file.
// Throws SurveyRefusal whose message names the path and the reason.
std::string program_digest_line(const std::string& path);

}  // namespace quarry781::survey
