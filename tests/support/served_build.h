// The black-box suites' launch preamble: a network of the test's own (where the system allows
// one), a folder of its own holding the build files the test names under templates/, and the
// real binary serving it. Only for the app tests.
#pragma once

#include <initializer_list>
#include <string>

#include "support/own_network.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace testing_support {

struct BuildFile {
  std::string name;  // under templates/
  std::string contents;
};

// Members start in this order: the server runs in the network, on the written folder.
class ServedBuild {
 public:
  explicit ServedBuild(std::initializer_list<BuildFile> files, const ServerOptions& options = {})
      : server(written(folder, files).path(), options) {}

  OwnNetwork network;
  TempDir folder;
  ServerProcess server;

 private:
  static const TempDir& written(const TempDir& folder, std::initializer_list<BuildFile> files) {
    for (const BuildFile& f : files) folder.write("templates/" + f.name, f.contents);
    return folder;
  }
};

}  // namespace testing_support
