// The check that keeps blocking work off the `net` threads.
//
// Every entry point that may block - a synchronous platform call, a Consul,
// Redis or wallet call, a wait for a table worker - starts with
// `AssertMayBlock("<what>")`. On a thread of any `NetContext` that is a
// fault: the test build (assertions on) prints the call's name and aborts;
// an optimised build logs it once per name and lets the call go on. Tests
// install a handler of their own to see the check fire without dying.
//
// Thread-safety: every function may be called from any thread. The check
// off the net threads is one thread-local read.
#pragma once

namespace baloot::utils {

// Reports a violation when the calling thread is a `net` thread; `what`
// names the blocking call (a string literal: it is kept).
void AssertMayBlock(const char* what);

// What a violation does instead of the default; `what` is the call's name.
using MayBlockHandler = void (*)(const char* what);

// Installs `handler` (null restores the default) and returns the one it
// replaced.
MayBlockHandler SetMayBlockHandler(MayBlockHandler handler);

}  // namespace baloot::utils
