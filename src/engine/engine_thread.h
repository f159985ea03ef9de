// Engine-thread mode: frames run on their own thread while the main thread
// pumps messages. One lock keeps a frame and a dispatched message apart: the
// frame thread holds it except while it waits in the frame limiter, and the
// main thread takes it (without blocking) around each dispatch.
#pragma once
#include <mutex>

// Starts the engine thread in engine-thread mode; 0, or -1 when it could not start.
int StartEngineThread();
void EngineThreadProc();
void EngineThreadLoop();
// Waits for an engine thread that has ended (after its state became 9).
void JoinEngineThread();
// True while frames run on the engine thread rather than the main loop.
bool EngineThreadRunsFrames();

// The frame limiter's wait: the frame thread lets go of the frame lock.
void BeginPacingWait();
void EndPacingWait();

// The main loop has messages waiting for the frame lock (true) or none
// (false); the frame thread lets it have the lock at its next pacing wait.
void AskForTurn(bool wanted);

// The main thread's try at the frame lock, released on scope exit.
class FrameLockTry {
public:
    FrameLockTry() = default;
    FrameLockTry(const FrameLockTry&) = delete;
    FrameLockTry& operator=(const FrameLockTry&) = delete;
    ~FrameLockTry();
    bool Take();

private:
    bool mHeld = false;
};
