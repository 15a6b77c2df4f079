/*
 * Prepares one device and a reference run for the commands to reuse. The constructor saves the
 * partition, traces a finish that must succeed, then restores the partition and reads the
 * baseline. Callers then use reset() before a run to undo the previous one.
 */
#include "reliability_session.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

namespace quarry781::reliability {
namespace {

// A manifest is valid for 600 seconds from its issue: sign a new one well
// before, so that no run is refused for its age.
constexpr auto kManifestRenewal = std::chrono::seconds(400);

// The parser relies on these: -y gives the path behind each descriptor, -xx keeps quotes and
// newlines out of strings, and -s keeps long writes whole, since file_operations throws when a
// write's data are cut short.
const std::vector<std::string> kTraceArgs = {
    "-f", "-y", "-s", "65536", "-xx", "-o", "/proc/self/fd/2"};

// The bytes the run wrote to the pending record: the completed record.
std::string completed_record(const std::vector<FsOp>& ops) {
  int node = -1;
  std::string record;
  for (const FsOp& op : ops) {
    if (op.kind == OpKind::Create && op.path == test::kActiveDir + "/record.pending")
      node = op.node;
    if (op.kind == OpKind::Write && op.node == node && node >= 0) record += op.data;
  }
  if (record.empty()) throw std::runtime_error("the traced finish wrote no record");
  return record;
}

}  // namespace

Session::Session() : work_(test::make_signing_work_dir()) {
  device_ = std::make_unique<test::FinishDevice>(work_);
  signed_at_ = std::chrono::steady_clock::now();
  data_ = std::make_unique<DataPartition>(*device_);
  pristine_ = data_->save();
  const test::ProgramResult traced = traced_finish({});
  if (traced.exit_status != 0)
    throw std::runtime_error("the traced finish did not complete: " + traced.out);
  calls_ = parse_trace(traced.err);
  ops_ = file_operations(calls_, "/data");
  const std::string record = completed_record(ops_);
  // The traced finish changed the partition, and the baseline must describe it before a finish.
  data_->restore(pristine_);
  baseline_ = read_baseline(*device_, record);
}

Session::~Session() {
  device_.reset();
  // Removes the parent of work_: for "/tmp/a/work" that is "/tmp/a".
  std::filesystem::remove_all(work_.substr(0, work_.rfind('/')));
}

void Session::sign_manifest() {
  // The counter gives each signing a new directory, as mkdir fails on an existing one.
  const std::string out = work_ + "/signed-" + std::to_string(++signings_);
  if (::mkdir(out.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + out);
  const test::ProgramResult issued = test::run_program(
      OTA_FINISH_SIGN,
      {"issue", "--pins", work_ + "/pins.json", "--key", work_ + "/key", "--out", out});
  if (issued.exit_status != 0) throw std::runtime_error("issue failed: " + issued.err);
  device_->place(test::kManifestPath, test::read_text_file(out + "/manifest.json"));
  device_->place(test::kSignaturePath, test::read_text_file(out + "/manifest.sig"));
  signed_at_ = std::chrono::steady_clock::now();
}

void Session::reset() {
  data_->restore(pristine_);
  if (std::chrono::steady_clock::now() - signed_at_ < kManifestRenewal) return;
  // Signing follows the restore, so the new saved state holds no traces of a run.
  sign_manifest();
  pristine_ = data_->save();
  baseline_.unrelated = unrelated_entries(*device_);
}

test::ProgramResult Session::traced_finish(const std::vector<std::string>& strace_args) const {
  std::vector<std::string> args = kTraceArgs;
  args.insert(args.end(), strace_args.begin(), strace_args.end());
  return device_->run("finish", args);
}

}  // namespace quarry781::reliability
