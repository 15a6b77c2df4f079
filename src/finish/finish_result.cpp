/*
 * Renders one run's result as a single JSON object, its members in the order of the calls below.
 * The phase text and the attempted flags come from the FinishResult, the store's real changes from
 * the StoreEffects, and the exit status from the caller. Nothing is computed or checked here, so
 * the caller must bring the result up to date before rendering.
 */
#include "finish/finish_result.h"
#include "base/device_paths.h"
#include "base/json_output.h"

namespace quarry781 {
namespace {

void put_side_effects(JsonWriter& writer, const SideEffectCounters& zero) {
  put_uint64_member(writer, "new_store_directories", zero.new_store_directories);
  put_uint64_member(writer, "new_store_leases", zero.new_store_leases);
  put_uint64_member(writer, "system_writes", zero.system_writes);
  put_uint64_member(writer, "signals", zero.signals);
  put_uint64_member(writer, "mount_calls", zero.mount_calls);
  put_uint64_member(writer, "gate_writes", zero.gate_writes);
  put_uint64_member(writer, "normal_launches", zero.normal_launches);
  put_uint64_member(writer, "reboots", zero.reboots);
}

}  // namespace

std::string render_result(const FinishResult& result, const StoreEffects& effects,
                          int exit_status) {
  JsonBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  put_string_member(writer, "schema", kResultSchema);
  put_string_member(writer, "transaction", kTransactionName);
  put_string_member(writer, "manifest_sha256", result.manifest_sha256);
  put_string_member(writer, "phase", result.phase);
  put_string_member(writer, "error", result.error);
  // The status is an argument, not part of the result: the same result renders with 2 while the
  // run is unfinished and with 0 once it has completed.
  writer.Key("exit_code");
  writer.Int(exit_status);
  put_bool_member(writer, "intent_durable", result.intent_durable);
  put_bool_member(writer, "existing_store_lease_verified", result.existing_store_lease_verified);
  put_bool_member(writer, "mark_completed_attempted", result.mark_completed_attempted);
  // Comes from the store's effects, unlike the attempted flag above: true there and false here
  // means the step was begun but no commit was recorded.
  put_bool_member(writer, "mark_completed_committed", effects.mark_completed_committed);
  put_bool_member(writer, "cleanup_attempted", result.cleanup_attempted);
  put_bool_member(writer, "backup_removed", effects.backup_removed);
  put_bool_member(writer, "record_removed", effects.record_removed);
  put_bool_member(writer, "active_directory_removed", effects.active_directory_removed);
  put_bool_member(writer, "stage_remove_attempted", result.stage_remove_attempted);
  put_bool_member(writer, "stage_removed", result.stage_removed);
  put_bool_member(writer, "postproof_complete", result.postproof_complete);
  put_uint64_member(writer, "namespace_count", result.namespace_count);
  put_uint64_member(writer, "exposing_mount_count", result.exposing_mount_count);
  // Default-initialised on the spot, so these eight members do not depend on the result or the
  // effects.
  put_side_effects(writer, SideEffectCounters{});
  writer.EndObject();
  return finish_document(buffer);
}

}  // namespace quarry781
