// The whole black-box suite runs in a network of its own where the system allows one, so that
// a server on 8181 elsewhere on the machine (a benchmark, a developer's `make run`) is never
// waited for nor taken for ours. Suites that need a fresh network make their own inside it.
#include <gtest/gtest.h>

#include <memory>

#include "support/own_network.h"

namespace {

class SuiteNetwork : public testing::Environment {
 public:
  // On the main thread before the first test, so every server the tests start shares it.
  void SetUp() override { network_ = std::make_unique<testing_support::OwnNetwork>(); }
  void TearDown() override { network_.reset(); }

 private:
  std::unique_ptr<testing_support::OwnNetwork> network_;
};

[[maybe_unused]] const testing::Environment* const kSuiteNetwork =
    testing::AddGlobalTestEnvironment(new SuiteNetwork);

}  // namespace
