/*
 * Checks that starting a thread either runs its body and returns 0, or returns -1 and records an
 * error box. The steps share the recorded boxes and the forced-failure count, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/thread_start.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "support/watchdog.h"

TEST(ThreadStart, StartsOrReportsTheFailure) {
    support::Watchdog dog(60, "thread start test");
    plat::ClearRecordedBoxes();
    plat::ClearAnswers();
    plat::Thread worker;
    std::atomic<bool> ran{false};
    ASSERT_EQ(StartThreadOrReport(worker, [&](const std::atomic<bool>&) { ran = true; }), 0);
    // Without the join, ran could be read before the worker sets it.
    worker.Join();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(plat::RecordedBoxes().empty());

    FailNextThreadStartsForTests(1);
    plat::Thread refused;
    EXPECT_EQ(StartThreadOrReport(refused, [](const std::atomic<bool>&) {}), -1);
    EXPECT_FALSE(refused.Running());
    EXPECT_EQ(ReportEventCreationFailure(), -1);
    auto boxes = plat::RecordedBoxes();
    // One box from the refused start, one from the direct report; a wrong count must stop the test
    // before the indexing below.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "[エラー]\n\nスレッドが起動できませんでした。");
    EXPECT_EQ(boxes[1].text, "[エラー]\n\nイベントが作成できませんでした。");
    EXPECT_EQ(boxes[0].caption, "エラー");

    // Only the asked-for number of starts fail.
    plat::Thread next;
    EXPECT_EQ(StartThreadOrReport(next, [](const std::atomic<bool>&) {}), 0);
    next.Join();
}
