#include "screen/bounded_queue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace parlune {
namespace {

// Several encoders take frames from one queue; the sender restores the order from the
// numbers they were given. A number given after the take (not under the queue's lock) lets
// a later frame overtake an earlier one.
TEST(BoundedQueue, NumbersFollowTheQueueOrderWhenTakersRace) {
  constexpr int kItems = 20000;
  constexpr int kTakers = 4;
  BoundedQueue<int> queue(2);
  std::stop_source done;
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, int>> taken;  // guarded by mu
  std::vector<std::jthread> takers;
  for (int i = 0; i < kTakers; ++i) {
    takers.emplace_back([&] {
      while (auto item = queue.popNumbered(done.get_token())) {
        std::lock_guard lock(mu);
        taken.push_back(*item);
      }
    });
  }
  for (int i = 1; i <= kItems; ++i) ASSERT_TRUE(queue.push(i, done.get_token()));
  while (true) {
    std::lock_guard lock(mu);
    if (taken.size() == kItems) break;
  }
  done.request_stop();
  takers.clear();
  for (const auto& [number, item] : taken) {
    ASSERT_EQ(number, static_cast<std::uint64_t>(item))
        << "item " << item << " got number " << number;
  }
}

TEST(BoundedQueue, ItemsDroppedWithTryPopUseNoNumber) {
  BoundedQueue<int> queue(3);
  std::stop_source done;
  for (int item : {10, 20, 30}) ASSERT_TRUE(queue.push(item, done.get_token()));
  ASSERT_EQ(queue.tryPop(), 10);
  auto first = queue.popNumbered(done.get_token());
  auto second = queue.popNumbered(done.get_token());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, std::make_pair(std::uint64_t{1}, 20));
  EXPECT_EQ(*second, std::make_pair(std::uint64_t{2}, 30));
}

}  // namespace
}  // namespace parlune
