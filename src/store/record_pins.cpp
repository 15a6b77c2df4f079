/*
 * Passes the pinned values through serialize_record, so the expected text follows that function's
 * format without a second copy here.
 */
#include "store/record_pins.h"

#include "base/device_paths.h"
#include "store/transaction_record.h"

namespace quarry781 {

std::string expected_record_text(const std::string& phase, const BuildPins& pins) {
  return serialize_record(pins.transaction, kAgentExecutablePath, pins.backup_sha256,
                          pins.agent.exe_sha256, phase);
}

}  // namespace quarry781
