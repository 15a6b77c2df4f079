// How every document the system writes is built: a RapidJSON Writer with
// its default template arguments over a StringBuffer, one flat object,
// members in the order the document fixes, one line feed after the brace.
// No encoding validation: bytes above 0x7F pass through unchanged, control
// bytes are escaped, '/' is not.
#pragma once

#include <cstdint>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace quarry781 {

using JsonBuffer = rapidjson::StringBuffer;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Writes key and the value's full byte length (embedded NULs included).
void put_string_member(JsonWriter& writer, const char* key, const std::string& value);
void put_uint64_member(JsonWriter& writer, const char* key, uint64_t value);
void put_bool_member(JsonWriter& writer, const char* key, bool value);

// The finished document text followed by exactly one line feed.
std::string finish_document(const JsonBuffer& buffer);

}  // namespace quarry781
