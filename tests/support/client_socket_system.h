// What each system's form of the raw clients (client_socket_posix.cpp,
// client_socket_windows.cpp) gives the part they share (client_socket_reading.cpp), beyond the
// calls client_socket.h declares.
#pragma once

#include "support/client_socket.h"

namespace testing_support {

// Closes the socket itself; close_socket also forgets what was read past an answer.
void close_handle(ClientSocket fd);

}  // namespace testing_support
