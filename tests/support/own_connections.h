// Whether this process still holds a TCP connection: an in-process server has let go of its
// clients once none is left, so a count of its descriptors taken then is a steady baseline.
#pragma once

namespace testing_support {

// No connected socket of this process is left open (listening ones do not count).
bool own_connections_closed();

}  // namespace testing_support
