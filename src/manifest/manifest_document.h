// Parsing the manifest file and typed access to its members.
#pragma once

#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "manifest/manifest.h"

namespace quarry781 {

// The member named key of an object value (the first, should it repeat);
// throws "manifest_missing:<key>". A non-object has no members.
const rapidjson::Value& require_member(const rapidjson::Value& value, const char* key);

// A string member of 0..511 bytes, by length; "manifest_string:<key>".
std::string require_string(const rapidjson::Value& value, const char* key);

// An integer member in 0..2^64-1 (no sign, fraction or exponent);
// "manifest_integer:<key>".
uint64_t require_uint64(const rapidjson::Value& value, const char* key);

// Parses the bytes as strict JSON (RapidJSON's default flags) and extracts
// the seven variable values. "finish_manifest_invalid" for anything that is
// not one JSON object. No other key is read here.
Manifest parse_manifest(const std::string& bytes);

}  // namespace quarry781
