// What every fuzz target shares: the libFuzzer entry point it defines, and
// the one way a target reports a broken property (a message and abort(),
// which libFuzzer and the corpus replay both record as a finding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace quarry781_fuzz {

// Aborts with the property's name unless it holds.
void check(bool holds, const char* property);

// Whether message is one of the tokens.
bool is_one_of(const std::string& message, std::initializer_list<const char*> tokens);

// The input as the text the parsers take.
inline std::string input_text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace quarry781_fuzz
