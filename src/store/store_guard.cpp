/*
 * Holds the process's one StoreGuard, built on the first call.
 */
#include "store/store_guard.h"

namespace quarry781 {

StoreGuard& store_guard() {
  static StoreGuard guard;
  return guard;
}

}  // namespace quarry781
