// The program's route table as data, for the tests, fuzzers and benchmarks that stand in for
// main.cpp's handlers. main.cpp keeps its own registration; the black-box traversal test
// checks that every route listed here serves what the program serves there. Plain C++, so
// that code built without GoogleTest can include it.
#pragma once

#include <array>
#include <string_view>

namespace testing_support {

// The rendered page, and the catch-all for every path nothing else matches.
inline constexpr std::string_view kPageRoute = "/";

// The build's files, each served from the folder under its own name.
inline constexpr std::array<std::string_view, 8> kFileRoutes = {
    "/Talvora.icon.png",
    "/Talvora.apple-touch-icon.png",
    "/Talvora.png",
    "/Talvora.js",
    "/Talvora.pck",
    "/Talvora.wasm",
    "/Talvora.audio.position.worklet.js",
    "/Talvora.audio.worklet.js",
};

// Everything under the folder, the unrendered page included.
inline constexpr std::string_view kFolderRoute = "/templates/";

// Registers the ten routes in main.cpp's order: the page, the files, the folder. Generic in
// the router, so this header needs nothing from the server.
template <typename Router, typename Handler>
void add_program_routes(Router& router, Handler page, Handler file, Handler folder) {
  router.handle(kPageRoute, page);
  for (std::string_view route : kFileRoutes) router.handle(route, file);
  router.handle(kFolderRoute, folder);
}

}  // namespace testing_support
