// Start-up and shutdown: fixed sequences of steps, each a row of a table so
// the order reads at a glance.
#pragma once

// 0 on success; -1 or 1 when a step ended start-up (the loop is skipped).
int StartEngine();
void ShutdownEngine();

// A step gives kStepGoOn, or the result that ends start-up.
constexpr int kStepGoOn = 0;
struct SequenceStep {
    const char* name;
    int (*run)();
};
constexpr int kStartStepCount = 43;
constexpr int kShutdownStepCount = 11;
extern const SequenceStep kStartSteps[kStartStepCount];
extern const SequenceStep kShutdownSteps[kShutdownStepCount];
// The name of the step that ended the last start-up, "" when it ran through.
// From the loader threads' step on, an ending step also sets the quit flag.
const char* LastEndingStartStep();
// True when start-up ended without a failure: a switch ("/tkcfg", "/info")
// did its job, or another copy already plays the folder.
bool StartEndedWithoutFailure();
