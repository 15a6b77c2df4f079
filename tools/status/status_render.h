// The status report as the operator reads it, and as one JSON line.
#pragma once

#include <string>

#include "device_status.h"
#include "status_report.h"

namespace quarry781::status {

std::string render_text(const DeviceStatus& status, const StatusReport& report);
std::string render_json(const DeviceStatus& status, const StatusReport& report);

}  // namespace quarry781::status
