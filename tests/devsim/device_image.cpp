/*
 * Turns a table of device files into the material a device boots from. stage_device takes the
 * table from device_entries, applies the test's omissions and replacements, and writes each
 * remaining entry below dir/stage. The system and data trees are then packed into ext4 images and
 * deleted, while the root tree stays as plain files for boot_inside to copy. Failures throw and
 * leave whatever was already staged in place.
 */
#include "device_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "fs/sha256.h"
#include "store/transaction_record.h"
#include "support/run_program.h"

namespace quarry781::devsim {
namespace {

// One row of the table. content has no effect on a directory, and mode holds permission bits only,
// since the directory flag carries the type.
struct Entry {
  std::string path;  // device path
  bool directory;
  std::string content;
  unsigned uid;
  unsigned gid;
  unsigned mode;
};

// An empty file yields an empty string, not an error; only a failed open throws.
std::string read_binary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reproducible filler: each round hashes the seed with the length so far, so equal arguments give
// equal bytes. With 64 hex digits a round, 48213 bytes take 754 rounds (48256 characters), cut to
// size.
std::string pattern(const std::string& seed, size_t size) {
  std::string bytes;
  while (bytes.size() < size)
    bytes += sha256_hex(seed + std::to_string(bytes.size()));
  bytes.resize(size);
  return bytes;
}

Entry dir(const std::string& path, unsigned mode, unsigned uid = 0, unsigned gid = 0) {
  return {path, true, "", uid, gid, mode};
}

Entry file(const std::string& path, const std::string& content, unsigned mode, unsigned uid = 0,
           unsigned gid = 0) {
  return {path, false, content, uid, gid, mode};
}

// The whole expected state of the device, by device path.
std::vector<Entry> device_entries(const DeviceOptions& o, const DeviceInputs& inputs) {
  const std::string agent =
      read_binary(inputs.agent_binary) + std::string(o.agent_padding, static_cast<char>(0xa5));
  // Built from the padded agent, so both grow together; the extra line keeps their digests
  // different even with no padding.
  const std::string backup = agent + "\nprevious release of the agent\n";
  // The digests come from the same strings written below, backup first. A replacement made through
  // options.contents comes later and does not update them.
  const std::string record =
      serialize_record(o.transaction, "/system/bin/ruzezerodidavo", sha256_hex(backup),
                       sha256_hex(agent), o.record_phase);
  const std::string store = "/data/.morvane-ota-transactions";
  const std::string workspace = "/data/.morvane-quarry781-fullflow-20261016";
  // Order matters: make_entry creates no parents, so each directory stands before what it holds.
  return {
      // The tmpfs root.
      file("/init.rc", "on init\n    start ruzezerodidavo\n", 0644),
      file("/init.amlogic.rc", "import /init.amlogic.board.rc\n", 0644),
      file("/init.amlogic.board.rc", "on boot\n    write /sys/class/remount/need_remount 0\n",
           0644),
      dir("/devsim", 0755),
      file("/devsim/init", read_binary(inputs.init_binary), 0755),
      dir("/devsim/bin", 0755),
      // /system.
      dir("/system", 0755),
      dir("/system/bin", 0755),
      file("/system/bin/ruzezerodidavo", agent, 0755),
      file("/system/bin/rivozarizizu", read_binary(inputs.watchdog_binary), 0755),
      file("/system/bin/preinstall.sh", "#!/system/bin/sh\nexit 0\n", 0755, 0, 2000),
      dir("/system/lib", 0755),
      file("/system/lib/libc.so", pattern("libc", 65536), 0644),
      file("/system/build.prop",
           "ro.product.model=" + o.product_model + "\nro.build.version.sdk=" + o.sdk + "\n", 0644),
      // /data.
      dir("/data", 0771),
      dir(store, 0700),
      file(store + "/.reclaim.lock", "", 0600),
      dir(store + "/active", 0700),
      file(store + "/active/record", record, 0600),
      file(store + "/active/agent.backup", backup, 0600),
      file("/data/.dozore-stage", "new_agent_started\n", 0600),
      dir(workspace, 0700),
      dir(workspace + "/ota-backup-finish", 0700),
      dir("/data/.morvane", 0700),
      file("/data/.morvane/.zsyncid", o.sync_id + "\n", 0600),
      file("/data/.morvane/.zsyncid.bak", o.sync_id + "\n", 0600),
      file("/data/.morvane/.din_deploy", pattern("din", 64), 0600),
      file("/data/.zsyncid", o.sync_id + "\n", 0600),
      dir("/data/local", 0751),
      dir("/data/local/tmp", 0771, 2000, 2000),
      file("/data/local/tmp/cleanup-20261015-app-data.tar.gz", pattern("tar", 200000), 0644, 2000,
           2000),
      file("/data/local/tmp/cleanup-after.png", pattern("png", 48213), 0664, 2000, 2000),
      file("/data/local/tmp/restore-apps.sh", "#!/system/bin/sh\npm list packages\n", 0755, 2000,
           2000),
  };
}

void make_entry(const std::string& host_path, const Entry& e) {
  if (e.directory) {
    // An existing directory is accepted because stage_device has already made the ones that
    // /system and /data map to.
    if (::mkdir(host_path.c_str(), e.mode) != 0 && errno != EEXIST) {
      throw std::runtime_error("mkdir " + host_path);
    }
  } else {
    std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
    out << e.content;
    // A failed open also shows up here, because the stream stays in its failed state.
    if (!out.flush()) throw std::runtime_error("write " + host_path);
  }
  // The explicit chmod is needed because the umask trims the mode given to mkdir, and the stream
  // takes none. It follows lchown, which may clear set-id bits. Giving files to uid 2000 needs
  // privilege.
  if (::lchown(host_path.c_str(), e.uid, e.gid) != 0 || ::chmod(host_path.c_str(), e.mode) != 0) {
    throw std::runtime_error("chown/chmod " + host_path);
  }
}

// "/system/bin/x" -> stage/system + "/bin/x"; root entries go to stage/root.
std::string staged_path(const std::string& stage, const std::string& device_path) {
  for (const char* partition : {"/system", "/data"}) {
    const std::string p = partition;
    // The slash in the prefix keeps a path such as /database out of the data tree: it goes to
    // stage/root/database, while /data/local goes to stage/data/local.
    if (device_path == p || device_path.rfind(p + "/", 0) == 0) {
      return stage + p + device_path.substr(p.size());
    }
  }
  return stage + "/root" + device_path;
}

void make_image(const std::string& tree, const std::string& image, const std::string& size) {
  // With -d, mkfs copies the tree with its owners and modes, so these must be final by now.
  const test::ProgramResult result =
      test::run_program("/sbin/mkfs.ext4", {"-q", "-F", "-b", "4096", "-d", tree, image, size});
  if (result.exit_status != 0) {
    throw std::runtime_error("mkfs.ext4 " + image + " failed: " + result.err);
  }
}

// 16 MiB, and room for the agent's padding (the system image holds the
// agent, the data image its backup).
std::string image_size(const DeviceOptions& options) {
  constexpr size_t kMiB = 1048576;
  // Rounds up to whole MiB: no padding gives 16M, 1 byte or exactly 1048576 bytes 17M, and 1048577
  // bytes 18M.
  const size_t padding_mib = (options.agent_padding + kMiB - 1) / kMiB;
  return std::to_string(16 + padding_mib) + "M";
}

}  // namespace

StagedDevice stage_device(const std::string& dir, const DeviceOptions& options,
                          const DeviceInputs& inputs) {
  const std::string stage = dir + "/stage";
  // The empty name comes first and makes stage itself. dir must already exist, and a leftover
  // stage directory makes this throw.
  for (const char* sub : {"", "/root", "/system", "/data"}) {
    if (::mkdir((stage + sub).c_str(), 0755) != 0) throw std::runtime_error("mkdir " + stage + sub);
  }
  for (Entry entry : device_entries(options, inputs)) {
    // Only the exact path is skipped. Omitting /data/local but not /data/local/tmp makes the later
    // mkdir fail, so a test lists the children too.
    if (std::find(options.omit.begin(), options.omit.end(), entry.path) != options.omit.end()) {
      continue;
    }
    const auto replaced = options.contents.find(entry.path);
    // Owner and mode stay as in the table, and a key that matches no entry creates nothing.
    if (replaced != options.contents.end()) entry.content = replaced->second;
    make_entry(staged_path(stage, entry.path), entry);
  }

  StagedDevice staged;
  staged.root_tree = stage + "/root";
  staged.system_image = dir + "/system.img";
  staged.data_image = dir + "/data.img";
  make_image(stage + "/system", staged.system_image, image_size(options));
  make_image(stage + "/data", staged.data_image, image_size(options));
  std::filesystem::remove_all(stage + "/system");
  std::filesystem::remove_all(stage + "/data");
  return staged;
}

}  // namespace quarry781::devsim
