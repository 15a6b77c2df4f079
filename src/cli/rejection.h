// The rejection line: {"status":"rejected_preserve_pending","error":...}
// and a line feed. Printed for every refusal before the finish phases start.
#pragma once

#include <string>

namespace quarry781 {

std::string render_rejection(const std::string& error);

}  // namespace quarry781
