// /system made writable in another mount namespace: at a random moment of
// an inspect run, a process started as the host's root makes a mount
// namespace of its own with /system writable per mount and joins the
// device's user namespace, as a process of the device would look; it ends
// after the run.
#include <memory>
#include <stdexcept>

#include "attacks.h"

namespace quarry781::test {

Tally race_writable_system(RaceDevice& device, uint64_t iterations) {
  Tally tally("/system writable in another namespace (inspect)");
  ProbeChannel probe(device.device(), device.probe(), "runs", "system", false);
  const unsigned window = calibrate_us(probe, "inspect", tally);
  std::string before = device.data_state(false);
  const auto make_writable = [&] {
    auto writer = std::make_unique<ProbeChannel>(device.device(), device.probe(), "writable-system",
                                                 "writer", true);
    if (writer->ask("state") != "ok") tally.violation("no writable /system was made");
    return writer;
  };
  for (uint64_t i = 0; i < iterations; ++i) {
    if (i % 256 == 0) {
      device.keep_manifest_fresh();
      before = device.data_state(false);
    }
    const bool first = random_below(8) == 0;
    std::unique_ptr<ProbeChannel> writer;
    if (first) writer = make_writable();
    probe.send("inspect");
    if (!first) {
      pause_us(random_below(window));
      writer = make_writable();
    }
    const unsigned long long writable_at = monotonic_ns();
    const std::string answer = probe.receive();
    tally.count(answer);
    writer.reset();
    const unsigned long long started = run_started_ns(answer);
    if (started != 0 && writable_at < started) {
      tally.violation("completed with /system writable in another namespace");
    }
    if (i % 64 == 0) check_unchanged(device, before, "/system writable", tally);
  }
  return tally;
}

}  // namespace quarry781::test
