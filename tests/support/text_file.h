// Whole-file reads and writes for test code (not for the system under test,
// which has its own anchored, bounded readers).
#pragma once

#include <string>

namespace quarry781::test {

// The file's bytes; empty when it cannot be read.
std::string read_text_file(const std::string& path);
// Replaces the file's content; throws std::runtime_error on failure.
void write_text_file(const std::string& path, const std::string& text);

}  // namespace quarry781::test
