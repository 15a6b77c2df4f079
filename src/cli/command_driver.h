// The command driver: verifies the signed input, checks the workspace and
// finish directory, then proves eligibility (inspect) or runs the finish
// phases (finish), and prints the result document. Returns the exit status;
// every refusal before the phases is thrown.
#pragma once

#include <string>

namespace quarry781 {

int run_command(bool is_finish, const std::string& manifest_path,
                const std::string& signature_path);

}  // namespace quarry781
