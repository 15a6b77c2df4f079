/*
 * Saves and puts back the ext4 partition under a booted test device's /data through the host's
 * loop device, and replays file operations onto it with some of them lost or torn. The constructor
 * looks the loop device up once; save and restore then unmount inside the device, move raw bytes
 * on the host and mount again. build_crash_state works on the mounted partition instead, so the
 * starting image has to be back in place before each state is built.
 */
#include "data_partition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include "fs/unique_fd.h"

namespace quarry781::reliability {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + " (errno " + std::to_string(errno) + ")");
}

// The loop device whose number is the device's /data.
std::string loop_device_of_data(test::FinishDevice& device) {
  struct stat data;
  if (::stat(device.device().host_path("/data").c_str(), &data) != 0) fail("stat /data");
  for (const std::string& loop : device.device().loop_devices()) {
    struct stat st;
    // st_dev of /data is the number of the block device its filesystem lives on, while st_rdev is
    // the number a device node itself stands for, so equality picks the loop device behind /data.
    if (::stat(loop.c_str(), &st) == 0 && st.st_rdev == data.st_dev) return loop;
  }
  throw std::runtime_error("no loop device holds /data");
}

}  // namespace

DataPartition::DataPartition(test::FinishDevice& device)
    : device_(device), block_device_(loop_device_of_data(device)) {}

void DataPartition::unmount() const {
  if (device_.host_in_mounts("umount /data") != 0) throw std::runtime_error("umount /data failed");
}

void DataPartition::mount() const {
  if (device_.host_in_mounts("mount -t ext4 -o nosuid,nodev,noatime /dev/block/data /data") != 0)
    throw std::runtime_error("mount /data failed");
}

std::string DataPartition::save() const {
  unmount();
  const UniqueFd fd(::open(block_device_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) fail("open " + block_device_);
  std::string image;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) fail("read " + block_device_);
    if (got == 0) break;
    image.append(buffer, static_cast<size_t>(got));
  }
  mount();
  return image;
}

// Overwrites from offset 0 for the length of the image, so the image must be as long as the
// partition, as one from save is; bytes past a shorter one would stay as they were.
void DataPartition::restore(const std::string& image) const {
  unmount();
  {
    const UniqueFd fd(::open(block_device_.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) fail("open " + block_device_);
    size_t done = 0;
    while (done < image.size()) {
      const ssize_t put =
          ::pwrite(fd.get(), image.data() + done, image.size() - done, static_cast<off_t>(done));
      // A short write is continued from done; a result of 0 counts as a failure, since the loop
      // would otherwise repeat without end.
      if (put <= 0) fail("write " + block_device_);
      done += static_cast<size_t>(put);
    }
    if (::fsync(fd.get()) != 0) fail("fsync " + block_device_);
  }
  mount();
}

void build_crash_state(test::FinishDevice& device, const std::vector<FsOp>& ops,
                       const std::vector<Fate>& fates) {
  const auto host = [&](const std::string& path) { return device.device().host_path(path); };
  const auto exists = [&](const std::string& path) {
    struct stat st;
    return ::lstat(host(path).c_str(), &st) == 0;
  };
  std::map<int, std::string> path_of_node;  // "" once the file has no name left
  const auto forget = [&](const std::string& path) {
    for (auto& [node, at] : path_of_node) {
      if (at == path) at.clear();
    }
  };
  // Operations past the end of fates had not been issued at the crash, so fates may be shorter
  // than ops but not longer.
  for (size_t i = 0; i < fates.size(); ++i) {
    const FsOp& op = ops[i];
    const Fate fate = fates[i];
    // Entered even when the creation is lost: with fates {Lost, Applied}, the write that follows
    // finds "" for its node and is skipped.
    if (op.kind == OpKind::Create) path_of_node[op.node] = "";
    if (fate == Fate::Lost || op.kind == OpKind::Sync) continue;
    switch (op.kind) {
      case OpKind::Create: {
        // An earlier loss may have left a file under the name: the new
        // directory entry replaces it.
        if (exists(op.path) && ::unlink(host(op.path).c_str()) != 0) fail("unlink " + op.path);
        forget(op.path);
        const UniqueFd fd(
            ::open(host(op.path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid()) fail("create " + op.path);
        path_of_node[op.node] = op.path;
        break;
      }
      case OpKind::Write: {
        const std::string& at = path_of_node[op.node];
        if (at.empty()) break;  // the file's name was lost: its data are unreachable
        std::string data = op.data;
        if (fate != Fate::Applied) {
          const size_t first = data.size() / 2;
          // An 8-byte write torn as FirstPart puts down 4 bytes; with garbage it puts down those 4
          // and then 4 bytes of 0xa5, so the file has its full length but wrong contents.
          data = fate == Fate::FirstPart
                     ? data.substr(0, first)
                     : data.substr(0, first) + std::string(data.size() - first, '\xa5');
        }
        const UniqueFd fd(::open(host(at).c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd.valid()) fail("open " + at);
        if (::pwrite(fd.get(), data.data(), data.size(), static_cast<off_t>(op.offset)) !=
            static_cast<ssize_t>(data.size())) {
          fail("write " + at);
        }
        break;
      }
      case OpKind::Rename:
        // With the source's creation lost, the target keeps whatever it held before.
        if (!exists(op.path)) break;
        if (::rename(host(op.path).c_str(), host(op.target).c_str()) != 0)
          fail("rename " + op.path);
        // The replaced file's node is cleared before the moved one takes the target name; in the
        // other order forget would clear the moved file too, and its later writes would be
        // skipped.
        forget(op.target);
        for (auto& [node, at] : path_of_node) {
          if (at == op.path) at = op.target;
        }
        break;
      case OpKind::Truncate:
        if (!exists(op.path)) break;
        if (::truncate(host(op.path).c_str(), 0) != 0) fail("truncate " + op.path);
        break;
      case OpKind::Link:
        if (!exists(op.path) || exists(op.target)) break;
        if (::link(host(op.path).c_str(), host(op.target).c_str()) != 0) fail("link " + op.path);
        break;
      case OpKind::Unlink:
        if (!exists(op.path)) break;
        if (::unlink(host(op.path).c_str()) != 0) fail("unlink " + op.path);
        forget(op.path);
        break;
      case OpKind::RemoveDir:
        // Not empty when a removal inside it was lost: it stays.
        if (exists(op.path)) ::rmdir(host(op.path).c_str());
        break;
      case OpKind::Sync:
        break;
    }
  }
}

}  // namespace quarry781::reliability
