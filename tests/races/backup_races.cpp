// Races on the removal of the store's transaction: the proofs that come
// before it and the removal itself run in the probe, while another process
// opens or maps agent.backup, puts an identical copy in its place, or links
// it under another name. The transaction is laid again after every run with
// the pinned inodes (ext4 hands a freed inode number out again), so one
// device serves every run.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "attacks.h"
#include "fs/unique_fd.h"
#include "support/text_file.h"

namespace quarry781::test {
namespace {

const std::string kSpare = "/data/.race-spare";  // the adversary's files

uint64_t inode_at(const std::string& host_path) {
  struct stat st;
  return ::lstat(host_path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// The pinned transaction, laid again after each run.
class Transaction {
 public:
  explicit Transaction(RaceDevice& device) : device_(device) {
    files_ = {{kActive, "", true},
              {kRecord, read_text_file(host(kRecord)), false},
              {kBackup, read_text_file(host(kBackup)), false}};
    for (Entry& entry : files_)
      entry.inode = inode_at(host(entry.path));
    std::sort(files_.begin(), files_.end(),
              [](const Entry& a, const Entry& b) { return a.inode < b.inode; });
    if (::mkdir(host(kSpare).c_str(), 0700) != 0) throw std::runtime_error("mkdir spare");
    state_ = device_.data_state(false);
  }

  std::string host(const std::string& path) const { return device_.host(path); }
  const std::string& state() const { return state_; }
  uint64_t backup_inode() const {
    for (const Entry& entry : files_)
      if (entry.path == kBackup) return entry.inode;
    return 0;
  }

  // Puts back what a run removed and what the adversary moved, with the
  // pinned inodes; throws when the kernel did not hand them out again.
  void lay_again() {
    const std::string link = host(kSpare + "/link");
    if (inode_at(link) == backup_inode() && inode_at(host(kBackup)) == 0 &&
        inode_at(host(kActive)) != 0) {
      std::filesystem::rename(link, host(kBackup));
    }
    std::filesystem::remove_all(host(kSpare));
    // A record the run rewrote is another inode: it goes, and the pinned
    // one comes back.
    ::unlink(host(kPending).c_str());
    for (const Entry& entry : files_) {
      const std::string path = host(entry.path);
      if (!entry.directory && inode_at(path) != 0 && inode_at(path) != entry.inode) {
        ::unlink(path.c_str());
      }
    }
    for (const Entry& entry : files_) {
      const std::string path = host(entry.path);
      if (inode_at(path) != 0) continue;
      if (entry.directory) {
        if (::mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + path);
      } else {
        write_text_file(path, entry.content);
        if (::chmod(path.c_str(), 0600) != 0) throw std::runtime_error("chmod " + path);
      }
    }
    for (const Entry& entry : files_) {
      if (inode_at(host(entry.path)) != entry.inode) {
        throw std::runtime_error("laid again under another inode: " + entry.path);
      }
    }
    if (::mkdir(host(kSpare).c_str(), 0700) != 0) throw std::runtime_error("mkdir spare");
  }

 private:
  struct Entry {
    std::string path;
    std::string content;
    bool directory;
    uint64_t inode = 0;
  };
  RaceDevice& device_;
  std::vector<Entry> files_;
  std::string state_;
};

// The state without the pinned transaction, which the run may change, and
// without the adversary's own files, which the attacks look at themselves.
std::string without_trees(const std::string& state, const std::vector<std::string>& trees) {
  std::string kept;
  std::istringstream lines(state);
  for (std::string line; std::getline(lines, line);) {
    bool inside = false;
    for (const std::string& tree : trees) {
      inside = inside || line.rfind(tree + " ", 0) == 0 || line.rfind(tree + "/", 0) == 0;
    }
    if (!inside) kept += line + "\n";
  }
  return kept;
}

std::string outside_transaction(const std::string& state) {
  return without_trees(state, {kActive, kSpare});
}

void check_after(const RaceDevice& device, const Transaction& tx, const std::string& what,
                 Tally& tally) {
  if (outside_transaction(device.data_state(false)) != outside_transaction(tx.state())) {
    tally.violation("/data changed outside the transaction: " + what);
  }
}

// One kind of consumer: takes the backup, or fails to; undo() lets go.
struct Consumer {
  Consumer(RaceDevice& race_device, int consumer_kind) : device(race_device), kind(consumer_kind) {}

  RaceDevice& device;
  int kind;  // 0 host open, 1 host map, 2 agent open, 3 agent map
  UniqueFd fd;
  void* map = MAP_FAILED;
  bool agent_holds = false;
  bool took_named = false;  // took it while it still had a name

  static const char* name(int kind) {
    static const char* const names[] = {"open", "map", "agent open", "agent map"};
    return names[kind];
  }
  void take() {
    if (kind >= 2) {
      try {
        device.device().command(kAgent, std::string(kind == 2 ? "open " : "map ") + kBackup);
        agent_holds = true;
      } catch (const std::exception&) {
        agent_holds = false;
      }
      return;
    }
    fd = UniqueFd(::open(device.host(kBackup).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return;
    struct stat st;
    took_named = ::fstat(fd.get(), &st) == 0 && st.st_nlink > 0;
    if (kind == 1) {
      map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
      map_size = static_cast<size_t>(st.st_size);
      fd.reset();  // only the mapping holds it now
    }
  }
  bool holds() const { return fd.valid() || map != MAP_FAILED || agent_holds; }
  void undo() {
    if (agent_holds) device.device().command(kAgent, "release");
    if (map != MAP_FAILED) ::munmap(map, map_size);
    fd.reset();
  }
  size_t map_size = 0;
};

// The median time in microseconds of a few runs of the command without an
// adversary, the device laid again after each; each must complete.
unsigned window_of(ProbeChannel& probe, const std::string& command,
                   const std::function<void()>& lay_again, Tally& tally) {
  std::vector<unsigned long long> took;
  for (int i = 0; i < 5; ++i) {
    const unsigned long long start = monotonic_ns();
    const std::string answer = probe.ask(command);
    if (answer.rfind("ok ", 0) != 0)
      tally.violation("no completion without an adversary: " + answer);
    took.push_back((monotonic_ns() - start) / 1000);
    lay_again();
  }
  std::sort(took.begin(), took.end());
  return static_cast<unsigned>(took[took.size() / 2]);
}

}  // namespace

Tally race_backup_consumers(RaceDevice& device, uint64_t iterations) {
  Tally tally{"late opener or mapper of agent.backup (proofs, then removal)"};
  Transaction tx(device);
  ProbeChannel probe(device.device(), device.probe(), "runs", "consumer", false);
  const unsigned window = window_of(
      probe, "cleanup", [&] { tx.lay_again(); }, tally);
  uint64_t held = 0;
  for (uint64_t i = 0; i < iterations; ++i) {
    Consumer consumer(device, static_cast<int>(random_below(4)));
    const bool first = random_below(8) == 0;
    if (first) consumer.take();
    probe.send("cleanup");
    if (!first) {
      pause_us(random_below(window));
      consumer.take();
    }
    const unsigned long long taken_at = monotonic_ns();
    const std::string answer = probe.receive();
    const bool completed = tally.count(answer);
    held += consumer.holds();
    const std::string what = Consumer::name(consumer.kind);
    if (completed && consumer.took_named) {
      tally.violation("removed while the adversary's " + what + " held it");
    }
    const unsigned long long started = run_started_ns(answer);
    if (consumer.holds() && started != 0 && taken_at < started) {
      tally.violation("completed with an " + what + " made before the run");
    }
    consumer.undo();
    check_after(device, tx, what, tally);
    tx.lay_again();
  }
  tally.notes.push_back("the adversary held the backup in " + std::to_string(held) + " runs");
  return tally;
}

namespace {

// What a replacement attack works on: the pinned file it replaces, the
// probe's command that proves and removes it, how the device is laid again
// after a run and what of /data a run or the adversary may change.
struct ReplacementTarget {
  std::string path;
  std::string command;
  std::function<void()> lay_again;
  std::function<std::string(const std::string&)> outside;
};

// The file is replaced by an identical copy (exchanged under its name) or
// gains a hard link, before the run or at a random moment inside it.
void race_replacements(RaceDevice& device, const ReplacementTarget& target, uint64_t iterations,
                       Tally& tally) {
  const std::string before = target.outside(device.data_state(false));
  ProbeChannel probe(device.device(), device.probe(), "runs", "replace-" + target.command, false);
  const unsigned window = window_of(probe, target.command, target.lay_again, tally);
  const std::string named = device.host(target.path);
  uint64_t changed = 0;
  for (uint64_t i = 0; i < iterations; ++i) {
    const bool copy = random_below(2) == 0;
    const std::string spare = device.host(kSpare + (copy ? "/copy" : "/link"));
    if (copy) {
      ::unlink(spare.c_str());
      write_text_file(spare, read_text_file(named));
      ::chmod(spare.c_str(), 0600);
    }
    const uint64_t copy_inode = copy ? inode_at(spare) : 0;
    const auto act = [&] {
      return copy ? exchange(named, spare) : ::link(named.c_str(), spare.c_str()) == 0;
    };
    const bool first = random_below(8) == 0;
    bool acted = false;
    if (first) acted = act();
    probe.send(target.command);
    if (!first) {
      pause_us(random_below(window));
      acted = act();
    }
    const unsigned long long acted_at = monotonic_ns();
    const std::string answer = probe.receive();
    const bool completed = tally.count(answer);
    changed += acted;
    const std::string what = copy ? "copy" : "link";
    if (acted && completed) tally.violation("completed after the " + what + " was made");
    const unsigned long long started = run_started_ns(answer);
    if (acted && started != 0 && acted_at < started) {
      tally.violation("completed with a " + what + " made before the run");
    }
    if (copy && acted) {
      // The copy is not the system's to touch: it must be whole, under one
      // of the two names.
      const bool kept = inode_at(spare) == copy_inode || inode_at(named) == copy_inode;
      if (!kept) tally.violation("the identical copy was removed");
      if (inode_at(named) == copy_inode) exchange(named, spare);
    }
    if (target.outside(device.data_state(false)) != before) {
      tally.violation("/data changed outside the pinned objects: " + what);
    }
    target.lay_again();
  }
  tally.notes.push_back("the adversary's change was made in " + std::to_string(changed) + " runs");
}

// The pinned stage file, laid again after each run with its pinned inode,
// and the journal the stage phase writes, cleared.
class StageFile {
 public:
  explicit StageFile(RaceDevice& device)
      : device_(device),
        content_(read_text_file(device.host(kStageFile))),
        inode_(inode_at(device.host(kStageFile))) {
    if (::mkdir(device_.host(kSpare).c_str(), 0700) != 0) throw std::runtime_error("mkdir spare");
  }

  void lay_again() const {
    const std::string stage = device_.host(kStageFile);
    const std::string link = device_.host(kSpare + "/link");
    if (inode_at(stage) == 0 && inode_at(link) == inode_) std::filesystem::rename(link, stage);
    std::filesystem::remove_all(device_.host(kSpare));
    if (inode_at(stage) != 0 && inode_at(stage) != inode_) ::unlink(stage.c_str());
    if (inode_at(stage) == 0) {
      write_text_file(stage, content_);
      if (::chmod(stage.c_str(), 0600) != 0) throw std::runtime_error("chmod stage");
    }
    if (inode_at(stage) != inode_) throw std::runtime_error("stage laid again under another inode");
    ::unlink(device_.host(kJournalPath).c_str());
    if (::mkdir(device_.host(kSpare).c_str(), 0700) != 0) throw std::runtime_error("mkdir spare");
  }

 private:
  RaceDevice& device_;
  std::string content_;
  uint64_t inode_;
};

// The state without the stage file, the adversary's files and the journal.
std::string outside_stage(const std::string& state) {
  return without_trees(state, {kStageFile, kSpare, kJournalPath});
}

}  // namespace

Tally race_backup_replacements(RaceDevice& device, uint64_t iterations) {
  Tally tally{"agent.backup replaced by a copy or linked (proofs, then removal)"};
  Transaction tx(device);
  race_replacements(device, {kBackup, "cleanup", [&] { tx.lay_again(); }, outside_transaction},
                    iterations, tally);
  return tally;
}

Tally race_stage_replacements(RaceDevice& device, uint64_t iterations) {
  Tally tally{"stage file replaced by a copy or linked (the last phase)"};
  const StageFile stage(device);
  race_replacements(device, {kStageFile, "stage", [&] { stage.lay_again(); }, outside_stage},
                    iterations, tally);
  return tally;
}

}  // namespace quarry781::test
