/*
 * Reports connections closed once open_connections() finds no such socket left.
 */
#include "support/own_connections.h"

#include "support/kernel_probes.h"

namespace testing_support {

bool own_connections_closed() {
  return open_connections() == 0;
}

}  // namespace testing_support
