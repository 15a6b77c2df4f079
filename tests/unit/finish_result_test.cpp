/*
 * Checks the exact text render_result makes from a FinishResult, the store guard and an exit code:
 * one line of JSON with a fixed member order. Most members come from the record passed in, but
 * four flags are read from the global store guard at the moment of rendering. The same record can
 * therefore render differently once the guard changes, and the fixture resets the guard after each
 * test.
 */
#include "finish/finish_result.h"

#include <gtest/gtest.h>

#include "finish/finish_journal.h"
#include "store/store_guard.h"

namespace quarry781 {
namespace {

// The expected tail of the document, including the closing brace and the newline that ends the
// line.
const char kZeroCounters[] =
    "\"new_store_directories\":0,\"new_store_leases\":0,\"system_writes\":0,\"signals\":0,"
    "\"mount_calls\":0,\"gate_writes\":0,\"normal_launches\":0,\"reboots\":0}\n";

class ResultDocument : public ::testing::Test {
 protected:
  void TearDown() override { store_guard() = StoreGuard{}; }
};

// The operation intent: the record after the first exact-state verification,
// rendered with status 2.
TEST_F(ResultDocument, IntentShapeHasEveryMemberInOrder) {
  FinishResult result;
  result.manifest_sha256 = std::string(64, 'a');
  // Set to a nonzero value although the expected text has no such member: the process count stays
  // out of the document.
  result.process_count = 7;
  result.namespace_count = 2;
  result.exposing_mount_count = 5;
  // Comparing the whole string fixes order, spacing and defaults: a fresh record has phase
  // VALIDATED, an empty error and every flag false.
  EXPECT_EQ(render_result(result, 2),
            "{\"schema\":\"quarry781-ota-backup-finish-result-v1\","
            "\"transaction\":\"quarry781-ota-backup-finish-20261017\","
            "\"manifest_sha256\":\"" +
                std::string(64, 'a') +
                "\",\"phase\":\"VALIDATED\",\"error\":\"\",\"exit_code\":2,"
                "\"intent_durable\":false,\"existing_store_lease_verified\":false,"
                "\"mark_completed_attempted\":false,\"mark_completed_committed\":false,"
                "\"cleanup_attempted\":false,\"backup_removed\":false,\"record_removed\":false,"
                "\"active_directory_removed\":false,\"stage_remove_attempted\":false,"
                "\"stage_removed\":false,\"postproof_complete\":false,"
                "\"namespace_count\":2,\"exposing_mount_count\":5," +
                kZeroCounters);
}

TEST_F(ResultDocument, FlagsComeFromTheRecordAndTheStoreGuardAtRenderTime) {
  FinishResult result;
  result.phase = "STORE_BACKUP_CLEANED";
  result.intent_durable = true;
  result.existing_store_lease_verified = true;
  result.mark_completed_attempted = true;
  result.cleanup_attempted = true;
  const std::string before = render_result(result, 2);
  // Attempted is true in the record while committed still comes from the untouched guard, so the
  // two can differ.
  EXPECT_NE(before.find("\"mark_completed_committed\":false"), std::string::npos);

  store_guard().mark_completed_committed = true;
  store_guard().backup_removed = true;
  store_guard().record_removed = true;
  store_guard().active_directory_removed = true;
  // The record is the same as before; only the guard has changed.
  const std::string after = render_result(result, 2);
  // One unbroken search string also proves that these members are adjacent and in this order.
  EXPECT_NE(after.find("\"intent_durable\":true,\"existing_store_lease_verified\":true,"
                       "\"mark_completed_attempted\":true,\"mark_completed_committed\":true,"
                       "\"cleanup_attempted\":true,\"backup_removed\":true,"
                       "\"record_removed\":true,\"active_directory_removed\":true,"
                       "\"stage_remove_attempted\":false"),
            std::string::npos)
      << after;
}

TEST_F(ResultDocument, ErrorTextIsEscapedAndTheDocumentStaysOneLine) {
  FinishResult result;
  result.phase = "OTA_BACKUP_FINISH_PENDING";
  // The quotes gain a backslash, and the line break becomes a backslash followed by n.
  result.error = "bad \"x\"\nnext";
  const std::string text = render_result(result, 2);
  EXPECT_NE(text.find("\"error\":\"bad \\\"x\\\"\\nnext\""), std::string::npos);
  // The first newline is also the last character, so none is left inside the document.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST_F(ResultDocument, LargeCountsAreUnsignedAndExitCodeIsSigned) {
  FinishResult result;
  // Printed as signed 32-bit numbers, these would come out as -1 and -2147483648.
  result.namespace_count = 4294967295u;
  result.exposing_mount_count = 2147483648u;
  const std::string text = render_result(result, -1);
  EXPECT_NE(text.find("\"exit_code\":-1,"), std::string::npos);
  EXPECT_NE(text.find("\"namespace_count\":4294967295,\"exposing_mount_count\":2147483648,"),
            std::string::npos);
}

}  // namespace
}  // namespace quarry781
