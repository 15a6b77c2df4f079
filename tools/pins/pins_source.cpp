// Renders BuildPins as the one translation unit that defines build_pins().
#include <cstdio>

#include "pins_fields.h"
#include "pins_file.h"

namespace quarry781 {
namespace {

// Every byte outside a plain set becomes a three-digit octal escape: octal
// escapes stop after three digits, so no following character can extend
// one, and no byte of a pin can end the literal or inject code.
std::string cpp_string(const std::string& bytes) {
  std::string text = "std::string(\"";
  for (const char c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       u == '-' || u == '_' || u == '.' || u == '/' || u == ':' || u == ' ';
    if (plain) {
      text += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", u);
      text += escape;
    }
  }
  return text + "\", " + std::to_string(bytes.size()) + "u)";
}

std::string u64(uint64_t value) {
  return "UINT64_C(" + std::to_string(value) + ")";
}

std::string mode(uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(value & 07777));
  return text;
}

class SourceWriter {
 public:
  void line(const std::string& text) { out_ += "    " + text + "\n"; }
  void set(const std::string& member, const std::string& value) {
    line("p." + member + " = " + value + ";");
  }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

// Each member of the field table, in its order, as an assignment to the
// member named prefix + member ("agent.", "protected_files[1]." or "").
template <typename Record>
void set_fields(SourceWriter& w, const PinFieldTable<Record>& fields, const Record& record,
                const std::string& prefix);

template <typename Record>
void set_slot(SourceWriter& w, const PinField<Record>& field, const Record& record,
              std::string Record::*slot, const std::string& prefix) {
  w.set(prefix + field.member, cpp_string(record.*slot));
}

template <typename Record>
void set_slot(SourceWriter& w, const PinField<Record>& field, const Record& record,
              uint64_t Record::*slot, const std::string& prefix) {
  w.set(prefix + field.member,
        field.kind == PinKind::Mode ? mode(record.*slot) : u64(record.*slot));
}

template <typename Record>
void set_slot(SourceWriter& w, const PinField<Record>& field, const Record& record,
              uint16_t Record::*slot, const std::string& prefix) {
  w.set(prefix + field.member, "static_cast<uint16_t>(" + mode(record.*slot) + ")");
}

template <typename Record>
void set_slot(SourceWriter& w, const PinField<Record>& field, const Record& record,
              int32_t Record::*slot, const std::string& prefix) {
  w.set(prefix + field.member, "INT32_C(" + std::to_string(record.*slot) + ")");
}

template <typename Record>
void set_slot(SourceWriter& w, const PinField<Record>&, const Record& record,
              PinGroup<Record> group, const std::string& prefix) {
  set_fields(w, *group.fields, record, prefix);
}

template <typename Record>
void set_slot(SourceWriter& w, const PinField<Record>& field, const Record& record,
              ProcessPin Record::*slot, const std::string& prefix) {
  set_fields(w, process_pin_fields(), record.*slot, prefix + field.member + ".");
}

template <typename Record, typename Row, size_t N>
void set_slot(SourceWriter& w, const PinField<Record>& field, const Record& record,
              PinRows<Record, Row, N> table, const std::string& prefix) {
  for (size_t i = 0; i < N; ++i) {
    const std::string row = prefix + field.member + "[" + std::to_string(i) + "].";
    set_fields(w, *table.fields, (record.*table.rows)[i], row);
  }
}

template <typename Record>
void set_fields(SourceWriter& w, const PinFieldTable<Record>& fields, const Record& record,
                const std::string& prefix) {
  for (const PinField<Record>& field : fields) {
    std::visit([&](auto slot) { set_slot(w, field, record, slot, prefix); }, field.slot);
  }
}

}  // namespace

std::string render_pins_source(const BuildPins& pins) {
  SourceWriter w;
  set_fields(w, pins_file_fields(), pins, "");

  return "// Generated at build time from a pins file by ota-finish-pins-gen. Do not edit.\n"
         "#include <cstdint>\n"
         "#include <string>\n"
         "\n"
         "#include \"build_pins/build_pins.h\"\n"
         "\n"
         "namespace quarry781 {\n"
         "\n"
         "const BuildPins& build_pins() {\n"
         "  static const BuildPins pins = [] {\n"
         "    BuildPins p;\n" +
         w.text() +
         "    return p;\n"
         "  }();\n"
         "  return pins;\n"
         "}\n"
         "\n"
         "}  // namespace quarry781\n";
}

}  // namespace quarry781
