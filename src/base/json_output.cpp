/*
 * Writes members of a JSON object through a shared writer, then copies the finished text out of
 * its buffer.
 */
#include "base/json_output.h"

#include <limits>

#include "base/error.h"

namespace quarry781 {

void put_string_member(JsonWriter& writer, const char* key, const std::string& value) {
  // RapidJSON takes a 32-bit length; refuse rather than silently truncate.
  require(value.size() <= std::numeric_limits<rapidjson::SizeType>::max(), "json_string_too_long");
  // The writer takes a key and then its value, so each helper emits both, inside an object the
  // caller has opened.
  writer.Key(key);
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void put_uint64_member(JsonWriter& writer, const char* key, uint64_t value) {
  writer.Key(key);
  writer.Uint64(value);
}

void put_bool_member(JsonWriter& writer, const char* key, bool value) {
  writer.Key(key);
  writer.Bool(value);
}

std::string finish_document(const JsonBuffer& buffer) {
  // Call this after EndObject: the buffer is copied as it stands.
  std::string text(buffer.GetString(), buffer.GetSize());
  text += '\n';
  return text;
}

}  // namespace quarry781
