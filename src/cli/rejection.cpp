/*
 * Builds the one-line JSON document for a refusal: the status text is fixed and only the error
 * member varies.
 */
#include "cli/rejection.h"

#include "base/json_output.h"

namespace quarry781 {

std::string render_rejection(const std::string& error) {
  JsonBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  put_string_member(writer, "status", "rejected_preserve_pending");
  put_string_member(writer, "error", error);
  writer.EndObject();
  return finish_document(buffer);
}

}  // namespace quarry781
