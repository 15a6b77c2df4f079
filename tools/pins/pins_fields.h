// The one schema of the pins file: every member of BuildPins with its key in
// the file, its name in the generated source, its kind and where it lives.
// The reader, the writer and the source generator walk this table and
// nothing else, so they cannot disagree on a member, its order or its form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "build_pins/build_pins.h"

namespace quarry781 {

enum class PinKind {
  Text,       // a string of a form: a JSON string, a C++ string literal
  Derived,    // a string that follows from other members, checked against them
  Number,     // an unsigned 64-bit integer
  Mode,       // permission bits: "0600" in the file, 0600 in the source
  ProcessId,  // 1 to 2147483647
  RowPath,    // the fixed path of a table row
  Group,      // a JSON object of members of the same record
  Process,    // a JSON object of one ProcessPin
  Rows,       // a JSON array of a fixed table's rows
};

// What a Text member must hold; a null test admits any text.
struct PinTextForm {
  bool (*accepts)(const std::string& text) = nullptr;
  const char* description = nullptr;  // the refusal says "must be <description>"
};

template <typename Record>
struct PinField;

template <typename Record>
using PinFieldTable = std::vector<PinField<Record>>;

// A fixed table of rows of the record and the members of each row.
template <typename Record, typename Row, size_t N>
struct PinRows {
  std::array<Row, N> Record::*rows;
  const PinFieldTable<Row>* fields;
  const std::array<const char*, N>* paths;  // each row's fixed path
};

template <typename Record>
struct PinGroup {
  const PinFieldTable<Record>* fields;
};

// Where a member lives in its record; the kind says which one is meant.
template <typename Record>
using PinSlot = std::variant<std::string Record::*, uint64_t Record::*, uint16_t Record::*,
                             int32_t Record::*, PinGroup<Record>, ProcessPin Record::*,
                             PinRows<Record, BaselineAnchor, kBaselineAnchorCount>,
                             PinRows<Record, ProtectedForeignFile, kProtectedFileCount>,
                             PinRows<Record, PinnedFile, kOwnerRecoveryFileCount>>;

template <typename Record>
struct PinField {
  const char* key;     // in the pins file
  const char* member;  // in the generated source, within the record; "" for a Group
  PinKind kind;
  PinSlot<Record> slot;
  PinTextForm form{};                              // Text
  std::string (*derive)(const Record&) = nullptr;  // Derived: the one value admitted
  const char* derived_from = nullptr;              // Derived: what the value is of
};

// The members of a ProcessPin, and the whole pins file in file order (the
// order the generated source assigns in too).
const PinFieldTable<ProcessPin>& process_pin_fields();
const PinFieldTable<BuildPins>& pins_file_fields();

}  // namespace quarry781
