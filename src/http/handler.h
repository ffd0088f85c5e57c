// The one shape every handler has: it answers through the writer and returns nothing.
#pragma once

namespace http {

class ResponseWriter;
struct Request;

using Handler = void (*)(ResponseWriter& w, const Request& r);

}  // namespace http
