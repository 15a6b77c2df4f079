// This checkout's sources copied to another path and built there as this
// tree was built: what a second machine, or a fresh clone, would build.
#pragma once

#include <string>

namespace quarry781::test {

// Copies the sources a build reads into dir (at another depth and name
// than this checkout), configures them with this tree's compiler, flags,
// build type, sanitizers and compiler launcher, and builds the system
// library and the pins generator. Every object is compiled again: the
// compiler cache is a fresh one in dir, so none is served from this tree's
// builds. Returns the copy's ota-finish-build-pinned. Throws
// std::runtime_error naming the step that failed.
std::string build_second_checkout(const std::string& dir);

}  // namespace quarry781::test
