// The servers that wsload starts in child processes: "beast" (a bare
// Boost.Beast echo), "gate" (the real gate with a sink that handles nothing)
// and "strand" (the network layer with every message echoed from a strand of
// a pool). Each listens on a free loopback port, prints "port <n>" on
// standard output and serves until its standard input ends.
#pragma once

#include <string>

namespace wsload {

struct ServeOptions {
  std::string kind;
  int netThreads = 2;
  int poolThreads = 64;
  int maxConns = 20000;  // "strand" only; the gate's limit is its own
};

// Runs the server; returns only on a bad kind.
int Serve(const ServeOptions& o);

// Blocks until standard input reaches its end.
void WaitForStdinEnd();

}  // namespace wsload
