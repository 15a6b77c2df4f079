/*
 * Checks the JSON text written for a rejection and for single string members, comparing whole
 * outputs so that a change in escaping, member order or the final line feed shows up.
 */
#include <gtest/gtest.h>

#include "base/json_output.h"
#include "cli/rejection.h"

namespace quarry781 {
namespace {

struct EscapeCase {
  const char* name;
  std::string error;
  std::string written;
};

TEST(RejectionLine, EscapesExactlyAsTheConventionsSay) {
  // The explicit lengths keep embedded NUL bytes, since a bare "a\0b" would end after one byte.
  // Bytes above 0x7F pass unchanged even where, as in \x80\xff, they are not valid UTF-8.
  const std::vector<EscapeCase> cases = {
      {"plain token", "finish_gate_not_zero", "finish_gate_not_zero"},
      {"quote", "a\"b", "a\\\"b"},
      {"backslash", "a\\b", "a\\\\b"},
      {"line feed", "a\nb", "a\\nb"},
      {"named controls", "\b\t\f\r", "\\b\\t\\f\\r"},
      {"other controls", std::string("\x01\x1f", 2), "\\u0001\\u001F"},
      {"embedded NUL", std::string("a\0b", 3), "a\\u0000b"},
      {"slash and DEL", "/data/x\x7f", "/data/x\x7f"},
      {"bytes above 0x7F", "\x80\xff\xc3\xa9", "\x80\xff\xc3\xa9"},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(render_rejection(c.error),
              "{\"status\":\"rejected_preserve_pending\",\"error\":\"" + c.written + "\"}\n")
        << c.name;
  }
}

TEST(RejectionLine, IsOneLineEvenWhenTheErrorHasLineFeeds) {
  const std::string line = render_rejection("one\ntwo\r\nthree\n");
  // find gives the first line feed, so its being the last byte proves that there is no other.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(PutStringMember, WritesTheFullLengthInOrder) {
  JsonBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  put_string_member(writer, "z", "1");
  put_string_member(writer, "a", std::string("x\0y", 3));
  writer.EndObject();
  EXPECT_EQ(finish_document(buffer), "{\"z\":\"1\",\"a\":\"x\\u0000y\"}\n");
}

}  // namespace
}  // namespace quarry781
