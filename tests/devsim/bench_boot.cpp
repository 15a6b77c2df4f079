// devsim-bench [N]: boots and shuts down N simulated devices (10 by
// default) one after another and prints the boot and shutdown times.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "device.h"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void print(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  // times must not be empty, since front and back are read. For an even count the median is the
  // upper middle value: with 10 runs, index 5, the sixth smallest.
  std::printf("%-9s min %7.1f ms  median %7.1f ms  max %7.1f ms  (%zu runs)\n", what, times.front(),
              times[times.size() / 2], times.back(), times.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so at least one run is timed.
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  char parent[] = "/tmp/devsim-bench.XXXXXX";
  if (::mkdtemp(parent) == nullptr) return 1;
  std::vector<double> boots, shutdowns;
  try {
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      // Each round reuses this path; shutdown deletes the directory, so the next boot can create
      // it again.
      auto device = quarry781::devsim::Device::boot(std::string(parent) + "/device");
      const auto booted = Clock::now();
      // An explicit call keeps the teardown inside the timed span; the destructor then finds
      // nothing left to do.
      device->shutdown();
      const auto stopped = Clock::now();
      boots.push_back(milliseconds(booted - start));
      shutdowns.push_back(milliseconds(stopped - booted));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devsim-bench: %s\n", e.what());
    ::rmdir(parent);
    return 1;
  }
  ::rmdir(parent);
  print("boot", boots);
  print("shutdown", shutdowns);
  return 0;
}
