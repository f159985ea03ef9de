/*
 * Starts background threads and turns a failed start into a message box and -1; an atomic counter
 * can force such failures.
 */
#include "core/thread_start.h"

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "platform/host.h"

namespace {
std::atomic<int> g_failStarts{0};
}  // namespace

int ReportEventCreationFailure() {
    ShowMessageBox(nullptr, Sj(u8"[エラー]\n\nイベントが作成できませんでした。"));
    return -1;
}

int ReportThreadStartFailure() {
    ShowMessageBox(nullptr, Sj(u8"[エラー]\n\nスレッドが起動できませんでした。"));
    return -1;
}

void SleepBetweenPolls(uint32_t round) {
    if (round < 10) {
        plat::SleepMicroseconds(100);
    } else {
        plat::SleepMs(1);
    }
}

int StartThreadOrReport(plat::Thread& thread, std::function<void(const std::atomic<bool>& stop)> body) {
    bool injected = false;
    int left = g_failStarts.load();
    // A failed exchange reloads left, so concurrent starts use up one forced failure each; after
    // success left keeps the old value, so 1 still counts below.
    while (left > 0 && !g_failStarts.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) injected = true;
    // A forced failure skips Start, so body never runs.
    if (injected || !thread.Start(std::move(body))) return ReportThreadStartFailure();
    return 0;
}

void FailNextThreadStartsForTests(int count) { g_failStarts = count; }
