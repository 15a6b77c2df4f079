// What the exact-state verification and the finish phases share: the
// driver's result, verified manifest and pins, and the store handle the
// phases open. Destroying the context closes the store's descriptors, the lock
// among them, which ends the lease.
#pragma once

#include "build_pins/build_pins.h"
#include "finish/finish_result.h"
#include "manifest/manifest.h"
#include "store/backup_store.h"

namespace quarry781 {

struct FinishContext {
  FinishResult* result = nullptr;      // the driver's
  const Manifest* manifest = nullptr;  // the driver's, verified
  const BuildPins* pins = nullptr;     // the driver's: the program's pins
  BackupStore store;                   // created closed
};

}  // namespace quarry781
