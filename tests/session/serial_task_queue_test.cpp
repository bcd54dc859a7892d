/*
 * Checks the order, waiting and shutdown of a queue that runs posted items one after another on a
 * single task. Items record what they saw in locals of the test, which reads them only after
 * flush(), a future or the queue's destruction has synchronised the two sides.
 */
#include "session/serial_task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace parlune {
namespace {

using namespace std::chrono_literals;

TEST(SerialTaskQueue, RunsItemsOneAtATimeInPostingOrder) {
  SerialTaskQueue queue;
  std::vector<int> seen;  // touched only by the queue's task, read after flush
  std::atomic<int> running{0};
  // Needs no atomic: items write it one at a time, and the test reads it after flush.
  bool overlapped = false;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(queue.post([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      seen.push_back(i);
      running.fetch_sub(1);
    }));
  }
  queue.flush();
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialTaskQueue, ItemsRunOnTheQueueTaskAndFlushThereReturns) {
  SerialTaskQueue queue;
  EXPECT_FALSE(queue.onQueueTask());
  std::promise<bool> onTask;
  queue.post([&] {
    queue.flush();  // would wait for itself for ever if it waited
    onTask.set_value(queue.onQueueTask());
  });
  EXPECT_TRUE(onTask.get_future().get());
}

TEST(SerialTaskQueue, DestructionWaitsForTheRunningItemAndDropsTheRest) {
  std::atomic<bool> firstFinished{false};
  std::atomic<bool> secondRan{false};
  std::promise<void> started;
  {
    SerialTaskQueue queue;
    queue.post([&] {
      started.set_value();
      std::this_thread::sleep_for(100ms);
      firstFinished = true;
    });
    queue.post([&] { secondRan = true; });
    // Without this wait the queue could be destroyed before the first item starts, and that item
    // would be dropped as well. The sleep keeps it running, so the second is still waiting when
    // destruction begins.
    started.get_future().wait();
  }
  EXPECT_TRUE(firstFinished);
  EXPECT_FALSE(secondRan);
}

TEST(SerialTaskQueue, ItemMayDestroyItsOwnQueue) {
  auto queue = std::make_unique<SerialTaskQueue>();
  std::promise<void> done;
  queue->post([&] {
    // The destructor runs inside the item here and cannot wait for that item to end. The captures
    // must stay usable afterwards, because done is reached through them.
    queue.reset();
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(queue, nullptr);
}

}  // namespace
}  // namespace parlune
