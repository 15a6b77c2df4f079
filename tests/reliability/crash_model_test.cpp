// The strace log parser and the crash model, on literal logs.
#include <gtest/gtest.h>

#include "crash_model.h"
#include "strace_ops.h"

namespace quarry781::reliability {
namespace {

// "\x2f\x64" ... as strace -xx writes a string.
std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string fd(int number, const std::string& path) {
  return std::to_string(number) + "<" + hex(path) + ">";
}

std::string quoted(const std::string& text) {
  return "\"" + hex(text) + "\"";
}

// A journal replacement as the program makes it, under pid 17.
std::string replacement_log() {
  const std::string dir = "/data/w";
  return "17    openat(" + fd(3, dir) + ", " + quoted(".j.17.0") +
         ", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600) = " + fd(4, dir + "/.j.17.0") +
         "\n17    write(" + fd(4, dir + "/.j.17.0") + ", " + quoted("{\"a\":1}\n") +
         ", 8) = 8\n17    fsync(" + fd(4, dir + "/.j.17.0") + ") = 0\n17    close(" +
         fd(4, dir + "/.j.17.0") + ") = 0\n17    renameat(" + fd(3, dir) + ", " +
         quoted(".j.17.0") + ", " + fd(3, dir) + ", " + quoted("j") + ") = 0\n17    fsync(" +
         fd(3, dir) + ") = 0\n17    write(" + fd(1, "pipe:[5]") + ", " + quoted("x") +
         ", 1) = 1\n17    +++ exited with 0 +++\n";
}

TEST(StraceLog, ParsesCallsWithDecodedArgumentsAndResults) {
  const std::vector<TraceCall> calls = parse_trace(
      "17    openat(" + fd(3, "/data/w") + ", " + quoted("a b") +
      ", O_RDONLY) = -1 ENOENT (No such file)\n" + "17    fsync(" + fd(4, "/data/w") +
      ") = -1 EIO (Input/output error) (INJECTED)\n" +
      "17    exit_group(0) = ?\n--- SIGCHLD {si_signo=SIGCHLD} ---\n" + "17    close(4<" +
      hex("/x") + "> <unfinished ...>)  = ?\n+++ killed by SIGKILL +++\n");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "openat");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/data/w", "a b", "O_RDONLY"}));
  EXPECT_EQ(calls[0].fds, (std::vector<int>{3, -1, -1}));
  EXPECT_EQ(calls[0].result, -1);
  EXPECT_FALSE(calls[0].injected);
  EXPECT_TRUE(calls[1].injected);
  EXPECT_EQ(subject_path(calls[0]), "/data/w/a b");
}

// The namespace proof forks children: their calls are not the program's,
// and a call of the program that waited meanwhile is split over two lines.
TEST(StraceLog, OnlyTheProgramsCallsAndSplitCallsJoined) {
  const std::vector<TraceCall> calls =
      parse_trace("17    fsync(" + fd(4, "/data/w") + ") = 0\n" +
                  "17    poll([{fd=5, events=POLLIN}], 1, 10000 <unfinished ...>\n" +
                  "18    write(6, \"\\x31\", 1) = 1\n" + "18    exit_group(0) = ?\n" +
                  "17    <... poll resumed>) = 1 ([{fd=5, revents=POLLIN}])\n" +
                  "18    +++ exited with 0 +++\n" + "17    wait4(18, NULL, 0, NULL) = 18\n");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "fsync");
  EXPECT_EQ(calls[1].name, "poll");
  EXPECT_EQ(calls[1].result, 1);
  EXPECT_EQ(calls[2].name, "wait4");
}

TEST(StraceLog, RefusesLinesItCannotRead) {
  for (const char* log : {"17 <... fsync resumed>) = 0\n", "17 fsync(3) = \n", "garbage\n"}) {
    EXPECT_THROW(parse_trace(log), std::runtime_error) << log;
  }
}

TEST(StraceLog, ReplacementBecomesOperationsOnTheRoot) {
  const std::vector<FsOp> ops = file_operations(parse_trace(replacement_log()), "/data");
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(ops[0].kind, OpKind::Create);
  EXPECT_EQ(ops[0].path, "/data/w/.j.17.0");
  EXPECT_EQ(ops[1].kind, OpKind::Write);
  EXPECT_EQ(ops[1].data, "{\"a\":1}\n");
  EXPECT_EQ(ops[1].node, ops[0].node);
  EXPECT_EQ(ops[2].kind, OpKind::Sync);
  EXPECT_EQ(ops[2].node, ops[0].node);
  EXPECT_EQ(ops[3].kind, OpKind::Rename);
  EXPECT_EQ(ops[3].target, "/data/w/j");
  EXPECT_EQ(ops[4].kind, OpKind::Sync);
  EXPECT_EQ(ops[4].node, -1);
  // Nothing outside the root counts.
  EXPECT_TRUE(file_operations(parse_trace(replacement_log()), "/other").empty());
}

TEST(StraceLog, ChangesOutsideTheModelAreRefused) {
  const std::string dir = fd(3, "/data/w");
  for (const std::string& line :
       {"1 write(" + fd(5, "/data/w/old") + ", " + quoted("x") + ", 1) = 1\n",
        // a write whose data strace cut short
        "1 openat(" + dir + ", " + quoted("f") +
            ", O_WRONLY|O_CREAT|O_EXCL, 0600) = " + fd(5, "/data/w/f") + "\n1 write(" +
            fd(5, "/data/w/f") + ", " + quoted("ab") + "..., 3) = 3\n",
        "1 openat(" + dir + ", " + quoted("f") +
            ", O_WRONLY|O_CREAT, 0600) = " + fd(5, "/data/w/f") + "\n",
        "1 mkdirat(" + dir + ", " + quoted("d") + ", 0700) = 0\n",
        "1 ftruncate(" + fd(5, "/data/w/f") + ", 3) = 0\n"}) {
    EXPECT_THROW(file_operations(parse_trace(line), "/data"), std::runtime_error) << line;
  }
}

std::vector<FsOp> replacement_ops() {
  return file_operations(parse_trace(replacement_log()), "/data");
}

TEST(CrashModel, BarriersMakeOperationsDurable) {
  const std::vector<FsOp> ops = replacement_ops();
  EXPECT_FALSE(made_durable(ops, 1, 2));  // the write before its fsync
  EXPECT_TRUE(made_durable(ops, 1, 3));   // ... and after it
  EXPECT_FALSE(made_durable(ops, 0, 4));  // the name waits for the directory
  EXPECT_FALSE(made_durable(ops, 3, 4));
  EXPECT_TRUE(made_durable(ops, 3, 5));
  EXPECT_TRUE(made_durable(ops, 0, 5));
}

// A rename between two directories changes both: it is durable once each
// was synced after it, in either order, by separate calls.
TEST(CrashModel, RenameAcrossDirectoriesWaitsForBoth) {
  const auto op = [](OpKind kind, const std::string& path, const std::string& target = "") {
    FsOp made;
    made.kind = kind;
    made.path = path;
    made.target = target;
    return made;
  };
  const FsOp rename = op(OpKind::Rename, "/data/store/f", "/data/hold/h");
  const std::vector<FsOp> ops = {rename, op(OpKind::Sync, "/data/hold"),
                                 op(OpKind::Sync, "/data/other"), op(OpKind::Sync, "/data/store")};
  EXPECT_FALSE(made_durable(ops, 0, 2));
  EXPECT_FALSE(made_durable(ops, 0, 3));
  EXPECT_TRUE(made_durable(ops, 0, 4));
  const std::vector<FsOp> other_order = {rename, op(OpKind::Sync, "/data/store"),
                                         op(OpKind::Sync, "/data/hold")};
  EXPECT_FALSE(made_durable(other_order, 0, 2));
  EXPECT_TRUE(made_durable(other_order, 0, 3));
}

// A removal's discard: the held file, under its holding name, truncated to
// 0 and synced, then unlinked. The truncation is the file's data: only a
// sync of that file makes it durable, not one of its directory.
// A 32-bit ARM program with 64-bit offsets truncates with ftruncate64: the
// same operation, modelled alike.
TEST(CrashModel, TruncationOfA32BitProgramIsTheSameOperation) {
  const std::string held = "/data/hold/.held-for-removal.17.1";
  for (const char* name : {"ftruncate", "ftruncate64"}) {
    const std::vector<TraceCall> calls =
        parse_trace("17    " + std::string(name) + "(" + fd(5, held) + ", 0) = 0\n");
    ASSERT_EQ(calls.size(), 1u) << name;
    EXPECT_TRUE(is_mutating_or_syncing(calls[0], "/data")) << name;
    const std::vector<FsOp> ops = file_operations(calls, "/data");
    ASSERT_EQ(ops.size(), 1u) << name;
    EXPECT_EQ(ops[0].kind, OpKind::Truncate) << name;
    EXPECT_EQ(ops[0].path, held) << name;
  }
  EXPECT_THROW(file_operations(parse_trace("1 ftruncate64(" + fd(5, held) + ", 3) = 0\n"), "/data"),
               std::runtime_error);
}

TEST(CrashModel, TruncationToZeroWaitsForTheFilesSync) {
  const std::string held = "/data/hold/.held-for-removal.17.1";
  const std::string log = "17    ftruncate(" + fd(5, held) + ", 0) = 0\n17    fsync(" +
                          fd(3, "/data/hold") + ") = 0\n17    fsync(" + fd(5, held) +
                          ") = 0\n17    unlinkat(" + fd(3, "/data/hold") + ", " +
                          quoted(".held-for-removal.17.1") + ", 0) = 0\n";
  const std::vector<TraceCall> calls = parse_trace(log);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(is_mutating_or_syncing(calls[0], "/data"));
  const std::vector<FsOp> ops = file_operations(calls, "/data");
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].kind, OpKind::Truncate);
  EXPECT_EQ(ops[0].path, held);
  EXPECT_EQ(describe(ops[0]), "truncate " + held + " to 0");
  EXPECT_FALSE(made_durable(ops, 0, 2));  // the directory's sync
  EXPECT_TRUE(made_durable(ops, 0, 3));   // the file's own
  // Lost while not yet durable (the file whole), and never once its sync
  // has run.
  bool lost_before_sync = false;
  bool lost_after_sync = false;
  for (const CrashState& state : crash_states(ops)) {
    if (state.fates.empty() || state.fates[0] != Fate::Lost) continue;
    (state.fates.size() < 3 ? lost_before_sync : lost_after_sync) = true;
  }
  EXPECT_TRUE(lost_before_sync);
  EXPECT_FALSE(lost_after_sync);
}

TEST(CrashModel, EnumeratesPrefixesLossesAndTornWrites) {
  const std::vector<FsOp> ops = replacement_ops();
  const std::vector<CrashState> states = crash_states(ops);
  const auto has = [&](const std::vector<Fate>& fates) {
    for (const CrashState& s : states) {
      if (s.fates == fates) return true;
    }
    return false;
  };
  using F = Fate;
  const F A = F::Applied;
  EXPECT_TRUE(has({}));
  EXPECT_TRUE(has({A, A}));
  EXPECT_TRUE(has({A, F::FirstPart}));
  EXPECT_TRUE(has({A, F::GarbageAfterFirstPart}));
  // The rename happened, the created name did not: nothing to rename.
  EXPECT_TRUE(has({F::Lost, A, A, A}));
  // The rename lost while the file's data are durable.
  EXPECT_TRUE(has({A, A, A, F::Lost}));
  // A write already synced is never torn or lost again.
  EXPECT_FALSE(has({A, F::FirstPart, A, A}));
  EXPECT_FALSE(has({A, F::Lost, A, A}));
  // After the directory sync only the whole run remains, the same disk as
  // the run up to the sync, listed once.
  EXPECT_TRUE(has({A, A, A, A}));
  EXPECT_FALSE(has({A, A, A, A, A}));
  EXPECT_FALSE(has({A, A, A, F::Lost, A}));
  // Each disk is listed once: a trailing barrier adds no state.
  for (size_t i = 0; i < states.size(); ++i) {
    for (size_t j = i + 1; j < states.size(); ++j) {
      std::vector<Fate> a = states[i].fates, b = states[j].fates;
      a.resize(ops.size(), F::Applied);
      b.resize(ops.size(), F::Applied);
      EXPECT_FALSE(a == b && states[i].fates.size() + 1 == states[j].fates.size() &&
                   ops[states[i].fates.size()].kind == OpKind::Sync)
          << states[i].name << " / " << states[j].name;
    }
  }
}

}  // namespace
}  // namespace quarry781::reliability
