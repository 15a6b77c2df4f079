// The command driver: verifies the signed input, checks the workspace and
// the finish directory and that no earlier finish run left its files, then
// proves eligibility (inspect) or runs the finish phases (finish), and
// writes the result document to out. Returns the exit status: 0, or the
// phase runner's 0 or 2. Every refusal before the phases is thrown.
#pragma once

#include <ostream>
#include <string>

namespace quarry781 {

int run_command(bool is_finish, const std::string& manifest_path, const std::string& signature_path,
                std::ostream& out);

}  // namespace quarry781
