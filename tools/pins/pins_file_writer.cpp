// Writes BuildPins back as a pins file: the members of the field table, in
// its order, which is the order the reader takes.
#include <cstdio>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "pins_fields.h"
#include "pins_file.h"

namespace quarry781 {
namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// The size is passed along, so a NUL inside the value is written as an escape rather than ending
// the string. Both put overloads write a key and its value together, as the writer expects inside
// an object.
void put(Writer& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void put(Writer& w, const char* key, uint64_t value) {
  w.Key(key);
  w.Uint64(value);
}

// Writes the form that the reader's mode() parses: 384 becomes "0600". The mask limits the output
// to four octal digits, and modes up to 0777 get the leading 0 which the reader insists on.
void put_mode(Writer& w, const char* key, uint64_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  put(w, key, std::string(text));
}

template <typename Record>
void put_fields(Writer& w, const PinFieldTable<Record>& fields, const Record& record);

template <typename Record>
void put_slot(Writer& w, const PinField<Record>& field, const Record& record,
              std::string Record::*slot) {
  put(w, field.key, record.*slot);
}

template <typename Record>
void put_slot(Writer& w, const PinField<Record>& field, const Record& record,
              uint64_t Record::*slot) {
  if (field.kind == PinKind::Mode) {
    put_mode(w, field.key, record.*slot);
  } else {
    put(w, field.key, record.*slot);
  }
}

template <typename Record>
void put_slot(Writer& w, const PinField<Record>& field, const Record& record,
              uint16_t Record::*slot) {
  put_mode(w, field.key, record.*slot);
}

template <typename Record>
void put_slot(Writer& w, const PinField<Record>& field, const Record& record,
              int32_t Record::*slot) {
  put(w, field.key, static_cast<uint64_t>(record.*slot));
}

template <typename Record>
void put_slot(Writer& w, const PinField<Record>& field, const Record& record,
              PinGroup<Record> group) {
  w.Key(field.key);
  w.StartObject();
  put_fields(w, *group.fields, record);
  w.EndObject();
}

template <typename Record>
void put_slot(Writer& w, const PinField<Record>& field, const Record& record,
              ProcessPin Record::*slot) {
  w.Key(field.key);
  w.StartObject();
  put_fields(w, process_pin_fields(), record.*slot);
  w.EndObject();
}

template <typename Record, typename Row, size_t N>
void put_slot(Writer& w, const PinField<Record>& field, const Record& record,
              PinRows<Record, Row, N> table) {
  w.Key(field.key);
  w.StartArray();
  for (const Row& row : record.*table.rows) {
    w.StartObject();
    put_fields(w, *table.fields, row);
    w.EndObject();
  }
  w.EndArray();
}

template <typename Record>
void put_fields(Writer& w, const PinFieldTable<Record>& fields, const Record& record) {
  for (const PinField<Record>& field : fields) {
    std::visit([&](auto slot) { put_slot(w, field, record, slot); }, field.slot);
  }
}

}  // namespace

std::string render_pins_file(const BuildPins& pins) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.SetIndent(' ', 2);
  w.StartObject();
  put_fields(w, pins_file_fields(), pins);
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace quarry781
