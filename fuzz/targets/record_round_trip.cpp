// The transaction record: parse_record on any bytes either refuses or
// yields fields whose serialisation parses back to the same fields and
// serialises to the same text. A record has one accepted form: that text,
// with or without its last line feed.
#include <cstdint>

#include "fuzz_target.h"
#include "store/transaction_record.h"

namespace {

using quarry781::TransactionRecord;
using quarry781_fuzz::check;

bool same(const TransactionRecord& a, const TransactionRecord& b) {
  return a.transaction_id == b.transaction_id && a.executable_path == b.executable_path &&
         a.backup_sha256 == b.backup_sha256 && a.executable_sha256 == b.executable_sha256 &&
         a.phase == b.phase;
}

std::string serialize(const TransactionRecord& r) {
  return quarry781::serialize_record(r.transaction_id, r.executable_path, r.backup_sha256,
                                     r.executable_sha256, r.phase);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = quarry781_fuzz::input_text(data, size);
  TransactionRecord record;
  record.phase = "untouched";
  if (!quarry781::parse_record(text, record)) {
    check(record.phase == "untouched", "a refused record leaves the output untouched");
    return 0;
  }
  check(quarry781::is_valid_ota_phase(record.phase), "an accepted record names a phase");
  check(quarry781::is_canonical_executable_path(record.executable_path),
        "an accepted record holds a canonical executable path");

  const std::string serialized = serialize(record);
  check(text == serialized || text + "\n" == serialized,
        "an accepted record is its serialisation, the last line feed optional");
  TransactionRecord reparsed;
  check(quarry781::parse_record(serialized, reparsed), "the serialisation parses");
  check(same(record, reparsed), "the serialisation parses to the same fields");
  check(serialize(reparsed) == serialized, "the serialisation is stable");
  return 0;
}
