// A network of a test's own for servers on the fixed port 8181: a fresh network namespace with
// its loopback up, so no other run of the binary on this machine can hold the port or answer
// in our server's place. Only for the app tests.
#pragma once

namespace testing_support {

// Moves the calling thread into the new namespace; the processes and threads it starts from
// then on share it. The thread goes back to its old namespace when this goes.
class OwnNetwork {
 public:
  OwnNetwork();
  ~OwnNetwork();
  OwnNetwork(const OwnNetwork&) = delete;
  OwnNetwork& operator=(const OwnNetwork&) = delete;

  // False without the privilege to make a namespace, or for a server started through a
  // launcher: the test then shares the network it was started in, where the suite's lock on
  // the port keeps our own runs apart.
  bool entered() const { return previous_ >= 0; }

 private:
  int previous_ = -1;  // the old namespace, to return to
};

}  // namespace testing_support
