// How the main thread changes the engine that the audio thread renders.
//
// The processor's main-thread work (message handlers, a state the host restores into the live
// engine, pattern edits, the randomiser, the timer's snapshots and deferred work) reaches the
// rendered engine only through this gate. The rules:
//
//   * The audio thread never locks and never waits.
//   * Edits take effect in the order the main thread makes them: `run` returns only after its
//     edit has been carried out, and the main thread makes one edit at a time.
//   * A caller sees its own edit when `run` returns, so a reply sent right after it (the
//     message protocol's synchronous replies) reads the edited engine.
//   * It works while processing is inactive, and while the host is active but has stopped
//     calling process.
//
// How:
//   * While processing runs, `run` hands the edit (a borrowed callable, no allocation) to the
//     audio thread through a one-entry slot and waits. The audio thread carries it out at the
//     start of its next block, before it renders, so the edit lands between two blocks.
//     Such edits must be real-time safe: parse, validate and allocate on the main thread into a
//     staging object first; the edit only copies or swaps pointers. An object the edit swaps out
//     goes back to the caller (for example into the staging pointer) and is freed on the main
//     thread after `run` returns, when no block can see it any more. Whole engines go through
//     the processor's pending/retired slots instead.
//   * When no block takes the edit within a few block periods (the host is not calling
//     process), or processing is inactive, or the work itself is not real-time safe
//     (`runExclusive`: C library generator, table builds), the main thread runs it itself while
//     holding the engine exclusively: it raises `mainOwnsEngine` and waits until no process call
//     is in flight (`inProcess`). A process call that starts meanwhile sees `mainOwnsEngine`
//     and renders nothing from the engine for that block; it does not wait. The two flags form
//     a Dekker pair of sequentially consistent atomics: at least one side always sees the
//     other's flag. To keep that rare, an exclusive section starts in the quiet gap between
//     two blocks: at once when the last block started recently enough that the next one is
//     still well ahead (the audio thread notes when each block starts and how far apart they
//     come), else right after the next block has ended. The wait for that is bounded well
//     below a host's patience with a main-thread call, whatever the block size.
//   * The timer never edits through this gate: the audio thread publishes what it reports at
//     block end (see the processor), so the timer never waits for a block.
//   * Small edits that need no reply go into the processor's command queue without waiting.
//     The queue's drain (`setQueuedEdits`) runs before any edit of this gate: by the audio
//     thread at every block start, by the main thread whenever it carries out an edit itself.
//     So queued edits and edits through `run` or `runExclusive` land in the order they were
//     made, and the drain always runs on whichever side holds the engine.
//
// `run` and `runExclusive` belong to the main thread (the module's main-thread gate serialises
// the fallback timer thread with it); `beginBlock` and `endBlock` to the audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace r7qx {

class EngineEditGate {
public:
    // A borrowed callable (a reference to the caller's lambda): no allocation, no copy.
    class Edit {
    public:
        template <class F>
        explicit Edit(F& f)
            : context(const_cast<void*>(static_cast<const void*>(&f))), call([](void* c) { (*static_cast<F*>(c))(); })
        {}
        void operator()() const { call(context); }

    private:
        void* context;
        void (*call)(void*);
    };

    // ---- Main thread ----
    // Whether the host may be calling process (between setActive (true) and setActive (false)),
    // and the length of its blocks, which sets how long an edit waits for the audio thread.
    void setProcessing(bool on, int maxBlockSize = 0, double sampleRate = 0.0);
    // The drain of the edits queued without waiting. Set once, before any block.
    void setQueuedEdits(void (*drain)(void*), void* context)
    {
        queuedDrain = drain;
        queuedContext = context;
    }
    bool processing() const { return processingOn.load(std::memory_order_acquire); }
    // The monotonic clock, in microseconds, that block starts are noted and waits are bounded
    // with. nullptr: the steady clock. A tool or test that drives blocks on a clock of its own
    // gives it here, before any block.
    using Clock = int64_t (*)(void* context);
    void setClock(Clock now, void* context)
    {
        clock = now;
        clockContext = context;
    }

    // Carries out `f` on the rendered engine, between two blocks; returns when it is done.
    template <class F>
    void run(F&& f)
    {
        runEdit(Edit(f));
    }
    // Carries out `f` on the main thread while no block renders (work that must not run on the
    // audio thread), in a quiet gap between two blocks.
    template <class F>
    void runExclusive(F&& f)
    {
        runHoldingEngine(Edit(f), true);
    }
    // The same without looking for a gap, for callers that know no block is due (blocks are not
    // flowing, or the caller is the thread that renders).
    template <class F>
    void runExclusiveNow(F&& f)
    {
        runHoldingEngine(Edit(f), false);
    }

    // ---- Audio thread ----
    // At the start of a process call: carries out a waiting edit. false: the main thread holds
    // the engine; touch nothing of it this block (and do not call endBlock).
    bool beginBlock();
    // At the end of a process call that beginBlock let through.
    void endBlock();

    // ---- Either thread ----
    // Whether blocks are coming: processing is on and a block started lately (within half a
    // second, or eight block periods when longer). false while inactive or while the host has
    // stopped calling process.
    bool blocksFlowing() const;
    // Whether the calling thread is the one that ran the last block (a host that renders on its
    // main thread, or a tool): then no block can start while it is busy here.
    bool onRenderingThread() const
    {
        return renderingThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Whether the main thread may hold the engine without costing a block: no block is coming, or
    // this is the thread that renders.
    bool mainMayHold() const { return !blocksFlowing() || onRenderingThread(); }

    // Statistics for tests and diagnostics.
    uint64_t blocksSkipped() const { return skipped.load(std::memory_order_relaxed); }
    uint64_t editsOnAudioThread() const { return editsByAudio.load(std::memory_order_relaxed); }
    uint64_t editsOnMainThread() const { return editsByMain.load(std::memory_order_relaxed); }
    // Edits that waited for a block in vain (the host had stopped calling process) and then ran
    // on the main thread.
    uint64_t editsNoBlockTook() const { return unanswered.load(std::memory_order_relaxed); }

private:
    struct Pending {
        explicit Pending(const Edit& e) : edit(e) {}
        Edit edit;
        std::atomic<bool> done{false};
    };

    void runEdit(const Edit& edit);
    void runQueued()
    {
        if (queuedDrain)
            queuedDrain(queuedContext);
    }
    void runHoldingEngine(const Edit& edit, bool alignToBlockEnd);
    void waitForQuietGap() const;
    bool blockStartedWithin(int64_t minMicros, int64_t intervals) const;
    bool waitUntil(const std::atomic<bool>& flag, int64_t micros) const;
    int64_t nowMicros() const;

    std::atomic<bool> processingOn{false};
    std::atomic<bool> inProcess{false};
    std::atomic<bool> mainOwnsEngine{false};
    std::atomic<Pending*> slot{nullptr};
    std::atomic<uint64_t> blocksStarted{0};
    std::atomic<uint64_t> blocksEnded{0};
    std::atomic<int64_t> blockPeriodMicros{0};
    std::atomic<int64_t> lastBlockStartMicros{0}; // when the last block started (audio thread)
    std::atomic<int64_t> blockIntervalMicros{0};  // how far apart the last two blocks started
    std::atomic<std::thread::id> renderingThread{};
    std::atomic<uint64_t> skipped{0};
    std::atomic<uint64_t> editsByAudio{0};
    std::atomic<uint64_t> editsByMain{0};
    std::atomic<uint64_t> unanswered{0};

    Clock clock = nullptr;
    void* clockContext = nullptr;

    void (*queuedDrain)(void*) = nullptr;
    void* queuedContext = nullptr;

    // Main thread only.
    int holdDepth = 0;                    // nested exclusive sections run directly
    uint64_t idleSinceBlock = UINT64_MAX; // blocksStarted when the host was last seen idle
};

} // namespace r7qx
