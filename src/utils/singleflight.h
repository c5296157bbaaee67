// One run at a time per key: the first caller of a key runs the work with no
// lock of ours held, callers of the same key that come meanwhile wait for its
// outcome, and callers of other keys go on. It keeps nothing once a run ended.
//
// Used where a value is made once (a service's client, its registry watcher)
// by asking a peer: a lock held across that would stall every other key.
//
// Thread-safety: `Do` may be called from any thread that may block.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace baloot::utils {

template <class V>
class SingleFlight {
 public:
  // The outcome of `make` for `key`: of this call's run, or of the run
  // under way for the key when this call came.
  V Do(const std::string& key, const std::function<V()>& make) {
    std::shared_ptr<std::promise<V>> mine;
    std::shared_future<V> theirs;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = flights_.find(key);
      if (it != flights_.end()) {
        theirs = it->second;
      } else {
        mine = std::make_shared<std::promise<V>>();
        flights_.emplace(key, mine->get_future().share());
      }
    }
    if (!mine) return theirs.get();
    try {
      V v = make();
      end(key);
      mine->set_value(v);
      return v;
    } catch (...) {
      end(key);
      mine->set_exception(std::current_exception());
      throw;
    }
  }

 private:
  void end(const std::string& key) {
    std::lock_guard<std::mutex> l(mu_);
    flights_.erase(key);
  }

  std::mutex mu_;  // guards flights_; never held across a run
  std::map<std::string, std::shared_future<V>> flights_;  // runs under way, by key
};

}  // namespace baloot::utils
