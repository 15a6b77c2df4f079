#include "pins_file.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <set>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "pins_fields.h"
#include "store/record_pins.h"
#include "store/transaction_record.h"
#include "tool_io.h"

namespace quarry781 {
namespace {

using rapidjson::Value;

// 1 << 20 is 1048576 bytes. A file of exactly this size is still accepted.
constexpr size_t kMaxPinsFileBytes = 1 << 20;

// No pins file nests deeper than four levels (files, protected, a row).
constexpr size_t kMaxNesting = 16;

// The deepest nesting of arrays and objects in a JSON text, strings skipped.
// Checked before parsing, so that no text can drive a parser deep.
size_t nesting_depth(const std::string& json) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : json) {
    // Brackets inside a string are text, not nesting. An escaped quote must not end the string, so
    // a backslash makes the next character skip the quote test; after two backslashes in a row, a
    // quote does end it.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The depth is raised before it is compared, so {"a":[{}]} gives 3 and a text without
      // brackets gives 0.
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for depth > 0 keeps a stray closing bracket from wrapping the unsigned count to a
      // huge value. Unbalanced text is not reported here; the parser rejects it later.
      --depth;
    }
  }
  return deepest;
}

// Walks one JSON object, naming every member by its dotted path in errors,
// and refuses members it was not asked for.
class ObjectReader {
 public:
  // Keeps a reference to the object, not a copy, so the parsed document must outlive the reader.
  // An empty path marks the root.
  ObjectReader(const Value& object, std::string path) : object_(object), path_(std::move(path)) {}

  // A caller that passes form must pass form_text too, since the error message is built from it.
  std::string string(const char* key, bool (*form)(const std::string&) = nullptr,
                     const char* form_text = nullptr) {
    const Value& value = member(key);
    if (!value.IsString()) fail(key, "must be a string");
    std::string text(value.GetString(), value.GetStringLength());
    if (form != nullptr && !form(text)) fail(key, std::string("must be ") + form_text);
    return text;
  }

  uint64_t uint64(const char* key) {
    const Value& value = member(key);
    // Negative numbers, numbers with a fraction or exponent, and integers above
    // 18446744073709551615 all fail this test, as does a number in quotes.
    if (!value.IsUint64()) fail(key, "must be an unsigned 64-bit integer");
    return value.GetUint64();
  }

  // Modes are strings because JSON has no octal numbers. "0644" is built up as 0, 6, 52, 420. The
  // leading 0 limits the result to 0777, which is 511, so special bits such as setuid cannot be
  // pinned.
  uint64_t mode(const char* key) {
    const std::string text = string(key);
    uint64_t mode = 0;
    bool ok = text.size() == 4 && text[0] == '0';
    for (const char c : text) {
      ok = ok && c >= '0' && c <= '7';
      // For a bad character or an overlong text this sum is meaningless, but unsigned arithmetic
      // merely wraps, and the value is dropped because ok is false.
      mode = mode * 8 + static_cast<uint64_t>(c - '0');
    }
    if (!ok) fail(key, "must be four octal digits with a leading 0, such as \"0600\"");
    return mode;
  }

  // The child keeps its own record of read keys. The parent's done() sees only that the child's
  // key was read, so every child needs a done() of its own.
  ObjectReader object(const char* key) {
    const Value& value = member(key);
    if (!value.IsObject()) fail(key, "must be an object");
    return ObjectReader(value, name(key));
  }

  // The row count must match exactly, which lets callers index rows up to size without another
  // bounds check.
  const Value& array(const char* key, size_t size) {
    const Value& value = member(key);
    if (!value.IsArray() || value.Size() != size) {
      fail(key, "must be an array of " + std::to_string(size) + " rows");
    }
    return value;
  }

  // The path in the file is only compared, never taken over. It shows the reader of the file which
  // row is which and catches rows that are missing, swapped or out of date.
  void expect_path(const char* key, const char* expected) {
    if (string(key) != expected) fail(key, std::string("must be \"") + expected + "\"");
  }

  [[noreturn]] void fail(const char* key, const std::string& problem) const {
    throw PinsFileError("pins member " + name(key) + ": " + problem);
  }

  // Refuses members that were never read.
  void done() const {
    for (auto it = object_.MemberBegin(); it != object_.MemberEnd(); ++it) {
      const std::string key(it->name.GetString(), it->name.GetStringLength());
      if (read_.count(key) == 0) {
        throw PinsFileError("pins member " + name(key.c_str()) + ": unknown member");
      }
    }
  }

  // Joins with a dot below the root: "store" and "device" give "store.device", while at the root
  // the key stands alone.
  std::string name(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

 private:
  const Value& member(const char* key) {
    // A second read of the same key is a mistake in the calling code, not in the file.
    if (read_.count(key) != 0) fail(key, "read twice");
    // FindMember returns the first match only, so the count below is needed to notice a repeated
    // key.
    const auto it = object_.FindMember(key);
    if (it == object_.MemberEnd()) fail(key, "missing");
    read_.insert(key);
    // A repeated key would make the value depend on which copy wins.
    size_t copies = 0;
    for (auto m = object_.MemberBegin(); m != object_.MemberEnd(); ++m) {
      if (std::string(m->name.GetString(), m->name.GetStringLength()) == key) ++copies;
    }
    if (copies != 1) fail(key, "appears more than once");
    return it->value;
  }

  const Value& object_;
  std::string path_;
  // Keys handed out by member(); done() treats any other key in the object as unknown.
  std::set<std::string> read_;
};

// Builds a reader whose path carries the row number, such as "files.protected[2]", so that errors
// point at one row. The index must be below the size already checked by array().
ObjectReader row_reader(ObjectReader& table, const char* key, const Value& rows, size_t i) {
  const Value& row = rows[static_cast<rapidjson::SizeType>(i)];
  const std::string path = table.name(key) + "[" + std::to_string(i) + "]";
  if (!row.IsObject()) throw PinsFileError("pins member " + path + ": must be an object");
  return ObjectReader(row, path);
}

template <typename Record>
void read_fields(ObjectReader& reader, const PinFieldTable<Record>& fields, Record& record,
                 const char* row_path);

template <typename Record>
void read_slot(ObjectReader& reader, const PinField<Record>& field, Record& record,
               std::string Record::*slot, const char* row_path) {
  if (field.kind == PinKind::RowPath) {
    reader.expect_path(field.key, row_path);
    record.*slot = row_path;
  } else if (field.kind == PinKind::Derived) {
    record.*slot = reader.string(field.key);
    const std::string expected = field.derive(record);
    if (record.*slot != expected) {
      reader.fail(field.key, "must be \"" + expected + "\", " + field.derived_from);
    }
  } else {
    record.*slot = reader.string(field.key, field.form.accepts, field.form.description);
  }
}

template <typename Record>
void read_slot(ObjectReader& reader, const PinField<Record>& field, Record& record,
               uint64_t Record::*slot, const char*) {
  record.*slot = field.kind == PinKind::Mode ? reader.mode(field.key) : reader.uint64(field.key);
}

template <typename Record>
void read_slot(ObjectReader& reader, const PinField<Record>& field, Record& record,
               uint16_t Record::*slot, const char*) {
  record.*slot = static_cast<uint16_t>(reader.mode(field.key));
}

template <typename Record>
void read_slot(ObjectReader& reader, const PinField<Record>& field, Record& record,
               int32_t Record::*slot, const char*) {
  const uint64_t pid = reader.uint64(field.key);
  if (pid < 1 || pid > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    reader.fail(field.key, "must be a process id from 1 to 2147483647");
  }
  record.*slot = static_cast<int32_t>(pid);
}

template <typename Record>
void read_slot(ObjectReader& reader, const PinField<Record>& field, Record& record,
               PinGroup<Record> group, const char*) {
  ObjectReader members = reader.object(field.key);
  read_fields(members, *group.fields, record, nullptr);
  members.done();
}

template <typename Record>
void read_slot(ObjectReader& reader, const PinField<Record>& field, Record& record,
               ProcessPin Record::*slot, const char*) {
  ObjectReader members = reader.object(field.key);
  read_fields(members, process_pin_fields(), record.*slot, nullptr);
  members.done();
}

template <typename Record, typename Row, size_t N>
void read_slot(ObjectReader& reader, const PinField<Record>& field, Record& record,
               PinRows<Record, Row, N> table, const char*) {
  const Value& values = reader.array(field.key, N);
  for (size_t i = 0; i < N; ++i) {
    ObjectReader row = row_reader(reader, field.key, values, i);
    read_fields(row, *table.fields, (record.*table.rows)[i], (*table.paths)[i]);
    row.done();
  }
}

// Each member in table order; row_path is the fixed path of the row read.
template <typename Record>
void read_fields(ObjectReader& reader, const PinFieldTable<Record>& fields, Record& record,
                 const char* row_path) {
  for (const PinField<Record>& field : fields) {
    std::visit([&](auto slot) { read_slot(reader, field, record, slot, row_path); }, field.slot);
  }
}

// The record the device must hold is fixed by other pins; a size that is not
// its length could never match, so the program built from it could never run.
void require_record_bytes(const BuildPins& pins) {
  // Renders the record from the pins already read, so this check has to wait until every group is
  // filled in.
  const uint64_t length = static_cast<uint64_t>(
      expected_record_text(ota_phase_name(OtaPhase::HandoffRequested), pins).size());
  if (pins.record_bytes != length) {
    throw PinsFileError("pins member store.record_bytes: must be " + std::to_string(length) +
                        ", the length of the pinned record in phase handoff_requested");
  }
}

}  // namespace

std::string maps_device_text(uint64_t dev) {
  // Two 32-bit values take at most eight hex digits each, so with the colon and the final NUL 18
  // bytes are enough. The width of 2 is a minimum: major 259 and minor 3 give "103:03".
  char text[32];
  std::snprintf(text, sizeof text, "%02x:%02x", static_cast<unsigned>(major(dev)),
                static_cast<unsigned>(minor(dev)));
  return text;
}

BuildPins parse_pins_file(const std::string& json) {
  // The parser stops at a NUL byte as if the text ended there; no JSON text
  // holds one, so whatever follows it is refused, not ignored.
  if (json.find('\0') != std::string::npos) throw PinsFileError("pins file holds a NUL byte");
  if (nesting_depth(json) > kMaxNesting) {
    throw PinsFileError("pins file nests arrays and objects deeper than " +
                        std::to_string(kMaxNesting) + " levels");
  }
  rapidjson::Document document;
  // The iterative parser keeps its own stack on the heap, never the call stack.
  document.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
  if (document.HasParseError()) throw PinsFileError("pins file is not valid JSON");
  if (!document.IsObject()) throw PinsFileError("pins file must hold one JSON object");

  BuildPins pins;
  ObjectReader root(document, "");
  read_fields(root, pins_file_fields(), pins, nullptr);
  root.done();
  require_record_bytes(pins);
  return pins;
}

BuildPins load_pins_file(const std::string& path) {
  // Asking for one byte more than allowed tells a file of exactly 1 MiB, which yields 1048576
  // bytes, from a longer one, which yields 1048577.
  const std::string text = read_input_file(path, kMaxPinsFileBytes + 1);
  if (text.size() > kMaxPinsFileBytes) throw PinsFileError("pins file is larger than 1 MiB");
  return parse_pins_file(text);
}

}  // namespace quarry781
