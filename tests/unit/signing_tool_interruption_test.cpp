// The signing tool interrupted and failed by the kernel at every system call
// that touches a file, through strace's fault injection: killed with SIGKILL
// before each such call, or with fsync failing. The out directory must hold
// both complete files or nothing, and a failed run must leave nothing.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "signing_tool_fixture.h"

namespace quarry781 {
namespace {

using test::ProgramResult;

// Every system call through which the tool reads or changes a file or a
// directory, and its exit: the state of the disk can only change at one of
// these, so killing the tool before each of them reaches every state.
constexpr char kFileCalls[] =
    "openat,mkdirat,fchmod,write,fsync,renameat,renameat2,unlinkat,close,exit_group";

constexpr char kIssued[] = "1797415789";

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class SigningToolInterrupted : public SigningTool {
 protected:
  std::vector<std::string> issue_args(const std::string& out) const {
    return {"issue", "--pins", pins_path_, "--key", dir_.join("key"),
            "--out", out,      "--issued", kIssued};
  }

  // Runs the tool under strace with the given injection ("" for none).
  ProgramResult traced(const std::vector<std::string>& tool_args, const std::string& inject,
                       const std::string& log = "/dev/null") const {
    std::vector<std::string> args = {"-qq", "-o", log, "-e", std::string("trace=") + kFileCalls};
    // LeakSanitizer cannot run under ptrace; the runs without strace check
    // the same tool for leaks.
    const char* asan = ::getenv("ASAN_OPTIONS");
    args.push_back("-E");
    args.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                   ":detect_leaks=0");
    if (!inject.empty()) args.push_back("--inject=" + inject);
    args.push_back(OTA_FINISH_SIGN);
    args.insert(args.end(), tool_args.begin(), tool_args.end());
    return test::run_program(OTA_FINISH_STRACE, args);
  }

  // The traced calls of one undisturbed run, in order, each with its number
  // among the calls of its name (strace's "when" counts per name).
  struct Call {
    std::string name;
    int number;
    std::string line;
  };
  std::vector<Call> traced_calls(const std::vector<std::string>& tool_args) {
    const std::string log = dir_.join("strace.log");
    const ProgramResult result = traced(tool_args, "", log);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::vector<Call> calls;
    std::map<std::string, int> counts;
    std::istringstream lines(test::read_text_file(log));
    for (std::string line; std::getline(lines, line);) {
      const size_t paren = line.find('(');
      if (paren == std::string::npos || paren == 0) continue;
      const std::string name = line.substr(0, paren);
      calls.push_back({name, ++counts[name], line});
    }
    return calls;
  }

  int count_of(const std::vector<Call>& calls, const std::string& name) {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
  }

  std::string fresh_parent() { return dir_.mkdir("run" + std::to_string(runs_++), 0700); }

  int runs_ = 0;
};

// SIGKILL before every file call of issue, into an absent and into an empty
// out directory. Afterwards the out directory is as it was or holds exactly
// the complete pair; only a hidden staging directory may be left beside it;
// and the next issue is never blocked by what a killed run left.
TEST_F(SigningToolInterrupted, KilledAtEveryFileCallLeavesBothFilesOrNeither) {
  const std::string reference = fresh_parent() + "/out";
  ASSERT_EQ(::mkdir(reference.c_str(), 0700), 0);
  const std::vector<Call> calls = traced_calls(issue_args(reference));
  const std::string manifest = test::read_text_file(reference + "/manifest.json");
  const std::string signature = test::read_text_file(reference + "/manifest.sig");
  // Calls before the pins file is opened (the loader's, the sanitizers')
  // come before anything the tool does and are skipped.
  const auto first = std::find_if(calls.begin(), calls.end(), [&](const Call& c) {
    return c.line.find("\"" + pins_path_ + "\"") != std::string::npos;
  });
  ASSERT_NE(first, calls.end());

  int untouched = 0;
  int complete = 0;
  for (auto call = first; call != calls.end(); ++call) {
    for (const bool out_existed : {false, true}) {
      const std::string where = call->name + " #" + std::to_string(call->number) +
                                (out_existed ? " into an empty directory" : " into a new one");
      const std::string parent = fresh_parent();
      const std::string out = parent + "/out";
      if (out_existed) {
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
      }

      const ProgramResult killed =
          traced(issue_args(out), call->name + ":signal=KILL:when=" + std::to_string(call->number));
      EXPECT_NE(killed.exit_status, 0) << where;

      for (const std::string& name : names_in(parent)) {
        EXPECT_TRUE(name == "out" || name.rfind(".out.staging-", 0) == 0) << where << ": " << name;
      }
      const bool published = exists(out + "/manifest.sig") || exists(out + "/manifest.json");
      if (published) {
        ++complete;
        EXPECT_EQ(names_in(out), (std::set<std::string>{"manifest.json", "manifest.sig"})) << where;
        EXPECT_EQ(test::read_text_file(out + "/manifest.json"), manifest) << where;
        EXPECT_EQ(test::read_text_file(out + "/manifest.sig"), signature) << where;
      } else {
        ++untouched;
        EXPECT_EQ(exists(out), out_existed) << where;
        if (out_existed) {
          EXPECT_TRUE(names_in(out).empty()) << where;
        }
      }

      // What the killed run left never blocks the next one; a complete
      // pair is never overwritten.
      const ProgramResult again = sign(issue_args(out));
      EXPECT_EQ(again.exit_status, published ? 1 : 0) << where << ": " << again.err;
      EXPECT_EQ(test::read_text_file(out + "/manifest.json"), manifest) << where;
    }
  }
  // Both sides of the one rename were reached.
  EXPECT_GT(untouched, 0);
  EXPECT_GT(complete, 0);
}

// fsync failing at each of issue's syncs (that one only, and every one from
// there on, so that the clean-up's own sync fails too): exit 1 with the
// error, and the parent holds exactly what it held before.
TEST_F(SigningToolInterrupted, FailedSyncOfIssueLeavesNothing) {
  const std::string reference = fresh_parent() + "/out";
  ASSERT_EQ(::mkdir(reference.c_str(), 0700), 0);
  const int syncs = count_of(traced_calls(issue_args(reference)), "fsync");
  ASSERT_GE(syncs, 3);  // each file, and the directory that shows them
  for (int n = 1; n <= syncs; ++n) {
    for (const std::string& when : {std::to_string(n), std::to_string(n) + "+"}) {
      for (const bool out_existed : {false, true}) {
        const std::string where = "fsync " + when + (out_existed ? " (empty out)" : "");
        const std::string parent = fresh_parent();
        const std::string out = parent + "/out";
        if (out_existed) {
          ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        }

        const ProgramResult failed = traced(issue_args(out), "fsync:error=EIO:when=" + when);
        EXPECT_EQ(failed.exit_status, 1) << where;
        EXPECT_NE(failed.err.find("Input/output error"), std::string::npos) << failed.err;
        EXPECT_FALSE(exists(out + "/manifest.json")) << where;
        EXPECT_FALSE(exists(out + "/manifest.sig")) << where;
        for (const std::string& name : names_in(parent)) {
          EXPECT_EQ(name, "out") << where;
        }
      }
    }
  }
}

// The same for keygen: a failed sync of either file or either directory
// leaves neither key file.
TEST_F(SigningToolInterrupted, FailedSyncOfKeygenLeavesNeitherKey) {
  const auto keygen_args = [](const std::string& parent) {
    return std::vector<std::string>{"keygen", "--private", parent + "/key", "--public",
                                    parent + "/key.pub"};
  };
  const int syncs = count_of(traced_calls(keygen_args(fresh_parent())), "fsync");
  ASSERT_GE(syncs, 4);  // two files, their two directories
  for (int n = 1; n <= syncs; ++n) {
    for (const std::string& when : {std::to_string(n), std::to_string(n) + "+"}) {
      const std::string parent = fresh_parent();
      const ProgramResult failed = traced(keygen_args(parent), "fsync:error=EIO:when=" + when);
      EXPECT_EQ(failed.exit_status, 1) << "fsync " << when;
      EXPECT_NE(failed.err.find("Input/output error"), std::string::npos) << failed.err;
      EXPECT_TRUE(names_in(parent).empty()) << "fsync " << when;
    }
  }
}

}  // namespace
}  // namespace quarry781
