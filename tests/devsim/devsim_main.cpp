// devsim: boot, use and shut down a simulated device from the shell.
//
//   devsim boot DIR              boot a device in DIR and leave it running
//   devsim exec DIR -- CMD ARGS  run CMD inside it as device root
//   devsim install DIR FILE      copy a host program into its /devsim/bin
//   devsim path DIR PATH         the host's path to a device path
//   devsim shutdown DIR          stop it and remove what it was made of
#include <iostream>
#include <string>
#include <vector>

#include "device.h"

namespace {

constexpr char kUsage[] =
    "usage: devsim boot DIR\n"
    "       devsim exec DIR -- CMD [ARGS...]\n"
    "       devsim install DIR FILE\n"
    "       devsim path DIR DEVICE_PATH\n"
    "       devsim shutdown DIR\n";

}  // namespace

int main(int argc, char** argv) {
  using quarry781::devsim::Device;
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "boot") {
      auto device = Device::boot(args[1], {}, Device::default_inputs(),
                                 quarry781::devsim::Lifetime::Detached);
      device->detach();
      std::cout << "booted " << args[1] << " (init pid " << device->init_pid() << ")\n";
      return 0;
    }
    if (args.size() >= 4 && args[0] == "exec" && args[2] == "--") {
      const auto device = Device::attach(args[1]);
      const auto result = device->exec(std::vector<std::string>(args.begin() + 3, args.end()));
      std::cout << result.out;
      std::cerr << result.err;
      return result.exit_status < 0 ? 125 : result.exit_status;
    }
    if (args.size() == 3 && args[0] == "install") {
      const std::string name = args[2].substr(args[2].rfind('/') + 1);
      std::cout << Device::attach(args[1])->install(args[2], name) << "\n";
      return 0;
    }
    if (args.size() == 3 && args[0] == "path") {
      std::cout << Device::attach(args[1])->host_path(args[2]) << "\n";
      return 0;
    }
    if (args.size() == 2 && args[0] == "shutdown") {
      Device::attach(args[1])->shutdown();
      std::cout << "shut down " << args[1] << "\n";
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "devsim: " << e.what() << "\n";
    return 1;
  }
  std::cerr << kUsage;
  return 2;
}
