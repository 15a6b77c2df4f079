// Runs one journal operation on a directory, so that the tests can run it
// under strace and make exactly one of its system calls fail.
//
//   finish-journal-probe intent DIR    write_operation_intent
//   finish-journal-probe journal DIR   write_journal, status 2
//
// Prints "ok" or the failure text on one line; exits 0 or 1.
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <string>

#include "finish/finish_journal.h"

int main(int argc, char** argv) {
  using namespace quarry781;
  if (argc != 3) return 2;
  const std::string command = argv[1];
  struct stat st;
  if (::stat(argv[2], &st) != 0) return 2;
  const FinishJournal journal{argv[2], static_cast<uint64_t>(st.st_dev), 0};
  FinishResult result;
  result.manifest_sha256 = std::string(64, 'a');
  try {
    if (command == "intent") {
      write_operation_intent(journal, result);
    } else if (command == "journal") {
      result.phase = "MARK_COMPLETED_INTENT";
      write_journal(journal, result, 2);
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
