// A first-in first-out queue that holds no memory while it is empty.
//
// Every connection and every strand keeps a queue that is empty nearly all
// the time; a std::deque allocates over half a kilobyte for each even then.
// This one allocates on its first push and gives its storage back once
// drained, so tens of thousands of idle connections cost nothing for them.
//
// Not thread-safe: its owner guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace baloot::utils {

template <class T>
class Fifo {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  void push_back(T v) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) % slots_.size()] = std::move(v);
    ++size_;
  }

  // The oldest element; the queue must not be empty.
  T& front() { return slots_[head_]; }

  void pop_front() {
    slots_[head_] = T();  // what it held goes now, not when the slot is reused
    head_ = (head_ + 1) % slots_.size();
    if (--size_ == 0) clear();
  }

  void clear() {
    std::vector<T>().swap(slots_);
    head_ = 0;
    size_ = 0;
  }

 private:
  void grow() {
    std::vector<T> bigger(std::max<std::size_t>(4, slots_.size() * 2));
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<T> slots_;  // a ring: size_ elements from head_ on
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace baloot::utils
