#pragma once
// A bounded lock-free queue between one producer thread and one consumer thread, for the
// messages between the control side and the output thread. Items are copied in and out; the
// storage is allocated once, so neither side allocates or locks.
//
// The producer may stage several items and publish them together: the consumer then sees
// all or none of them.

#include <atomic>
#include <cstddef>
#include <vector>

namespace bvx::audio {

template <typename T>
class SpscQueue {
 public:
  // `capacity` is rounded up to a power of two.
  explicit SpscQueue(std::size_t capacity) {
    std::size_t size = 2;
    while (size < capacity) size *= 2;
    FItems.resize(size);
    FMask = size - 1;
  }

  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  // Producer: writes an item behind the staged ones; false when the queue is full.
  bool stage(const T& item) {
    const std::size_t tail = FTail.load(std::memory_order_acquire);
    if (FStagedHead - tail > FMask) return false;
    FItems[FStagedHead & FMask] = item;
    ++FStagedHead;
    return true;
  }
  // Producer: makes every staged item visible to the consumer.
  void publish() { FHead.store(FStagedHead, std::memory_order_release); }
  // Producer: stage and publish.
  bool push(const T& item) {
    if (!stage(item)) return false;
    publish();
    return true;
  }
  // Producer: how many more items fit.
  std::size_t freeSpace() const {
    return FMask + 1 - (FStagedHead - FTail.load(std::memory_order_acquire));
  }
  bool hasStaged() const { return FStagedHead != FHead.load(std::memory_order_relaxed); }

  // Consumer: takes the oldest published item; false when there is none.
  bool pop(T& item) {
    const std::size_t tail = FTail.load(std::memory_order_relaxed);
    if (tail == FHead.load(std::memory_order_acquire)) return false;
    item = FItems[tail & FMask];
    FTail.store(tail + 1, std::memory_order_release);
    return true;
  }
  // Consumer: true when nothing is published.
  bool empty() const {
    return FTail.load(std::memory_order_relaxed) == FHead.load(std::memory_order_acquire);
  }

 private:
  std::vector<T> FItems;
  std::size_t FMask = 0;
  std::size_t FStagedHead = 0;  // producer only
  alignas(64) std::atomic<std::size_t> FHead{0};
  alignas(64) std::atomic<std::size_t> FTail{0};
};

}  // namespace bvx::audio
