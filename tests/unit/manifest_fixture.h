// A canonical manifest for the compiled-in pins, and JSON edits of it.
#pragma once

#include <functional>
#include <string>

#include <rapidjson/document.h>

#include "build_pins/build_pins.h"
#include "manifest/manifest.h"

namespace quarry781::test {

inline constexpr int64_t kIssued = 1797415789;

// The manifest the device accepts at kIssued under these pins.
Manifest good_manifest(const BuildPins& pins);

// The canonical text with one edit made on the parsed document, written
// back compactly in the document's member order.
std::string edited_manifest(const std::string& canonical,
                            const std::function<void(rapidjson::Document&)>& edit);

}  // namespace quarry781::test
