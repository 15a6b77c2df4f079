// Reads a procfs or sysfs file, whose fstat size means nothing, in 4096-byte
// chunks up to end of file, within an inclusive byte bound.
#pragma once

#include <cstdint>
#include <string>

namespace quarry781 {

// The path is opened as given (intermediate links such as /proc/self are
// followed; a final link is refused). The file must be a regular file owned
// by uid 0 without group or other write ("kernel_stream_metadata_invalid").
// Throws "open kernel stream <path> (errno ...)", "read kernel stream <path>
// (errno ...)" or "kernel_stream_size_exceeded".
std::string read_kernel_stream(const std::string& path, uint32_t max);

}  // namespace quarry781
