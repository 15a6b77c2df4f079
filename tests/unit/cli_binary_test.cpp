// Drives the real ota-backup-finish binary.
#include <gtest/gtest.h>

#include "support/run_program.h"

namespace quarry781 {
namespace {

// Compared with the whole of standard output, so the closing line feed and the absence of further
// text are checked too.
const char kUsageLine[] =
    "{\"status\":\"rejected_preserve_pending\",\"error\":\"usage: inspect MANIFEST SIGNATURE | "
    "finish MANIFEST SIGNATURE\"}\n";

const char kManifest[] =
    "/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish/manifest.json";
const char kSignature[] =
    "/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish/manifest.sig";

// The driver's own refusal also exits with 3, so the printed line is what shows that the command
// line was rejected.
TEST(CommandLine, WrongFormsPrintTheUsageRejectionAndExit3) {
  // Besides wrong argument counts, the forms vary the command word by case, a trailing space, a
  // cut last letter and leading dashes: the word must match in full.
  const std::vector<std::vector<std::string>> forms = {
      {},
      {"inspect"},
      {"inspect", kManifest},
      {"inspect", kManifest, kSignature, "extra"},
      {"Inspect", kManifest, kSignature},
      {"FINISH", kManifest, kSignature},
      {"inspect ", kManifest, kSignature},
      {"inspec", kManifest, kSignature},
      {"finis", kManifest, kSignature},
      {"--inspect", kManifest, kSignature},
      {"", kManifest, kSignature},
  };
  for (const auto& args : forms) {
    const test::ProgramResult result = test::run_program(OTA_FINISH_BINARY, args);
    // args[0] does not exist for the empty form. The size in the message tells apart the rows that
    // share the word "inspect".
    const std::string shown = args.empty() ? "<none>" : args[0];
    EXPECT_EQ(result.exit_status, 3) << shown << " / " << args.size();
    EXPECT_EQ(result.out, kUsageLine) << shown << " / " << args.size();
    EXPECT_EQ(result.err, "") << shown << " / " << args.size();
  }
}

// The two valid forms get past the command line to the driver, whose first
// step opens the signed manifest: on this machine it is not there.
TEST(CommandLine, ValidFormsReachTheDriver) {
  for (const char* command : {"inspect", "finish"}) {
    const test::ProgramResult result =
        test::run_program(OTA_FINISH_BINARY, {command, kManifest, kSignature});
    EXPECT_EQ(result.exit_status, 3) << command;
    // Errno 2 is ENOENT on Linux. The message names the manifest and not the signature, which
    // shows which open failed.
    EXPECT_EQ(result.out,
              std::string("{\"status\":\"rejected_preserve_pending\",\"error\":\"open ") +
                  kManifest + " (errno 2: No such file or directory)\"}\n")
        << command;
    EXPECT_EQ(result.err, "") << command;
  }
}

}  // namespace
}  // namespace quarry781
