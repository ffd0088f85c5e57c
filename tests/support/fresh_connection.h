// Requests that each take a connection of their own: connect, send, read, close.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/client_socket.h"
#include "support/response.h"

namespace testing_support {

// Connects, sends `request`, reads one response, each read waiting up to `answer_wait`.
std::optional<Response> fetch(int port, std::string_view request, bool head = false,
                              std::chrono::milliseconds answer_wait = kReceiveTimeout);

// Connects, sends, and reads everything until the server closes (or 5 s pass).
std::string exchange(int port, std::string_view request);

}  // namespace testing_support
