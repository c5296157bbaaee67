#include "utils/threads.h"

#include <atomic>
#include <mutex>

#include "log/log.h"

namespace baloot::utils {

namespace {

struct Process {
  std::mutex mu;  // guards settings, made and stopped
  ThreadSettings settings;
  bool made = false;
  bool stopped = false;  // the exit stop ran: what is made later starts stopped
  std::atomic<NetContext*> net{nullptr};
  std::atomic<Pool*> clients{nullptr};
  std::atomic<Pool*> tables{nullptr};
  std::atomic<Pool*> tasks{nullptr};
};

Process& process() {
  // Never freed: process-wide objects may still post here during exit.
  static Process* p = new Process;
  return *p;
}

// Stops the threads at exit. It is made just before the first of them, so
// statics made later (their users) are destroyed before it runs; whatever
// they post after it ran is dropped.
struct ExitStop {
  ~ExitStop() {
    Process& p = process();
    {
      std::lock_guard lock(p.mu);
      p.stopped = true;
    }
    for (Pool* pool : {p.clients.load(), p.tables.load(), p.tasks.load()}) {
      if (pool) pool->Stop();
    }
    if (NetContext* net = p.net.load()) net->Stop();
  }
};

void stopAtExit() { static ExitStop stop; }

template <class T, class Make>
T& make(std::atomic<T*> Process::*slot, Make m) {
  Process& p = process();
  std::lock_guard lock(p.mu);
  stopAtExit();
  p.made = true;
  T* made = m(p.settings);
  if (p.stopped) made->Stop();
  (p.*slot).store(made);
  return *made;
}

}  // namespace

bool SetThreadSettings(const ThreadSettings& settings) {
  Process& p = process();
  std::lock_guard lock(p.mu);
  if (p.made) {
    log::Error("thread settings came after the threads were made; ignored");
    return false;
  }
  p.settings = settings;
  return true;
}

NetContext& Net() {
  static NetContext& n = make(&Process::net, [](const ThreadSettings& s) { return new NetContext(s.NetThreads); });
  return n;
}

Pool& Clients() {
  static Pool& c =
      make(&Process::clients, [](const ThreadSettings& s) { return new Pool("clients", s.ClientThreads); });
  return c;
}

Pool& Tables() {
  static Pool& t = make(&Process::tables, [](const ThreadSettings& s) { return new Pool("tables", s.TableThreads); });
  return t;
}

Pool& Tasks() {
  static Pool& t = make(&Process::tasks, [](const ThreadSettings& s) { return new Pool("tasks", s.TaskThreads); });
  return t;
}

Threads ProcessThreads(Threads given) {
  if (!given.net) given.net = &Net();
  if (!given.clients) given.clients = &Clients();
  if (!given.tasks) given.tasks = &Tasks();
  if (!given.tables) given.tables = &Tables();
  return given;
}

}  // namespace baloot::utils
