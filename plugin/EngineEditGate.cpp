#include "plugin/EngineEditGate.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace r7qx {

namespace {

// How long an edit waits for a block to take it, at least and beyond the block period.
constexpr int64_t kMinEditWaitMicros = 20000;
constexpr int64_t kBlockPeriodsToWait = 3;
// An exclusive section waits at most this long for a quiet gap between two blocks; a host
// expects a main-thread call (a state save) back within a few tens of milliseconds.
constexpr int64_t kMaxAlignWaitMicros = 30000;
// A gap is quiet enough when at least this much of the block interval is left before the next
// block is due: a quarter of it, between kMinQuietMicros (room for the work and for a host's
// jitter) and kMaxQuietMicros (so long blocks do not make the wait long).
constexpr int64_t kQuietGapDivisor = 4;
constexpr int64_t kMinQuietMicros = 2000;
constexpr int64_t kMaxQuietMicros = 6000;
// An exclusive section stops looking for a gap when no block started within this many block
// intervals (and kMinGapSearchMicros): the host is not calling process.
constexpr int64_t kGapSearchIntervals = 4;
constexpr int64_t kMinGapSearchMicros = 50000;
// Blocks count as flowing (the audio thread publishes the timer's report) while one started
// within this many intervals and kMinFlowMicros. Long: an audio thread held up by a busy
// machine must not make the timer hold the engine when it comes back.
constexpr int64_t kFlowIntervals = 8;
constexpr int64_t kMinFlowMicros = 500000;

int64_t steadyMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Short spins first (a block's start is usually near), then yields, then brief sleeps.
void backOff(int& round)
{
    if (round < 64)
        ; // spin
    else if (round < 256)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ++round;
}

} // namespace

int64_t EngineEditGate::nowMicros() const
{
    return clock ? clock(clockContext) : steadyMicros();
}

void EngineEditGate::setProcessing(bool on, int maxBlockSize, double sampleRate)
{
    int64_t period = 0;
    if (on && maxBlockSize > 0 && sampleRate > 0.0 && sampleRate < 1e7)
        period = static_cast<int64_t>(1e6 * maxBlockSize / sampleRate);
    blockPeriodMicros.store(std::min<int64_t>(period, 1000000), std::memory_order_relaxed);
    lastBlockStartMicros.store(0, std::memory_order_relaxed);
    blockIntervalMicros.store(0, std::memory_order_relaxed);
    idleSinceBlock = UINT64_MAX;
    processingOn.store(on, std::memory_order_release);
}

bool EngineEditGate::waitUntil(const std::atomic<bool>& flag, int64_t micros) const
{
    const int64_t end = nowMicros() + micros;
    int round = 0;
    while (!flag.load(std::memory_order_acquire)) {
        if (nowMicros() >= end)
            return flag.load(std::memory_order_acquire);
        backOff(round);
    }
    return true;
}

void EngineEditGate::runEdit(const Edit& edit)
{
    // Inside an exclusive section, or with no process call to come: run it here.
    if (holdDepth > 0 || !processingOn.load(std::memory_order_acquire)) {
        runHoldingEngine(edit, false);
        return;
    }
    // The host was seen idle and has not processed a block since: do not wait again.
    const uint64_t started = blocksStarted.load(std::memory_order_acquire);
    if (started == idleSinceBlock) {
        runHoldingEngine(edit, false);
        return;
    }

    Pending pending(edit);
    slot.store(&pending, std::memory_order_seq_cst);
    const int64_t wait =
        std::max(kMinEditWaitMicros, kBlockPeriodsToWait * blockPeriodMicros.load(std::memory_order_relaxed));
    if (waitUntil(pending.done, wait)) {
        idleSinceBlock = UINT64_MAX;
        return;
    }

    // No block took it: take the engine and run it here, unless a block took it meanwhile.
    // Once the engine is held no process call is in flight, so nothing can reach `pending`
    // after the slot is cleared.
    mainOwnsEngine.store(true, std::memory_order_seq_cst);
    int round = 0;
    while (inProcess.load(std::memory_order_seq_cst))
        backOff(round);
    slot.store(nullptr, std::memory_order_seq_cst);
    if (!pending.done.load(std::memory_order_acquire)) {
        unanswered.fetch_add(1, std::memory_order_relaxed);
        ++holdDepth;
        runQueued();
        edit();
        --holdDepth;
        editsByMain.fetch_add(1, std::memory_order_relaxed);
        pending.done.store(true, std::memory_order_release);
    }
    idleSinceBlock = blocksStarted.load(std::memory_order_acquire);
    mainOwnsEngine.store(false, std::memory_order_seq_cst);
}

bool EngineEditGate::blockStartedWithin(int64_t minMicros, int64_t intervals) const
{
    if (!processingOn.load(std::memory_order_acquire) || blocksStarted.load(std::memory_order_acquire) == 0)
        return false;
    const int64_t interval = std::max(blockIntervalMicros.load(std::memory_order_relaxed),
                                      blockPeriodMicros.load(std::memory_order_relaxed));
    const int64_t since = nowMicros() - lastBlockStartMicros.load(std::memory_order_relaxed);
    return since < std::max(minMicros, intervals * interval);
}

bool EngineEditGate::blocksFlowing() const
{
    return blockStartedWithin(kMinFlowMicros, kFlowIntervals);
}

void EngineEditGate::waitForQuietGap() const
{
    if (!blockStartedWithin(kMinGapSearchMicros, kGapSearchIntervals))
        return;
    const uint64_t ended = blocksEnded.load(std::memory_order_acquire);
    if (!inProcess.load(std::memory_order_seq_cst)) {
        // Between two blocks: go now when the next one is still well ahead.
        int64_t interval = blockIntervalMicros.load(std::memory_order_relaxed);
        if (interval <= 0)
            interval = blockPeriodMicros.load(std::memory_order_relaxed);
        const int64_t since = nowMicros() - lastBlockStartMicros.load(std::memory_order_relaxed);
        const int64_t left = interval - since;
        if (left >= std::clamp(interval / kQuietGapDivisor, kMinQuietMicros, kMaxQuietMicros))
            return;
    }
    // A block renders or is due soon: start right after it ends, when the whole gap is ahead.
    const int64_t end = nowMicros() + kMaxAlignWaitMicros;
    int round = 0;
    while (blocksEnded.load(std::memory_order_acquire) == ended && nowMicros() < end)
        backOff(round);
}

void EngineEditGate::runHoldingEngine(const Edit& edit, bool alignToBlockEnd)
{
    if (holdDepth > 0) {
        runQueued();
        edit();
        editsByMain.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (alignToBlockEnd)
        waitForQuietGap();
    mainOwnsEngine.store(true, std::memory_order_seq_cst);
    int round = 0;
    while (inProcess.load(std::memory_order_seq_cst))
        backOff(round);
    ++holdDepth;
    runQueued();
    edit();
    --holdDepth;
    editsByMain.fetch_add(1, std::memory_order_relaxed);
    mainOwnsEngine.store(false, std::memory_order_seq_cst);
}

bool EngineEditGate::beginBlock()
{
    inProcess.store(true, std::memory_order_seq_cst);
    if (mainOwnsEngine.load(std::memory_order_seq_cst)) {
        inProcess.store(false, std::memory_order_seq_cst);
        skipped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    blocksStarted.fetch_add(1, std::memory_order_acq_rel);
    renderingThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    const int64_t now = nowMicros();
    const int64_t previous = lastBlockStartMicros.exchange(now, std::memory_order_relaxed);
    if (previous > 0)
        blockIntervalMicros.store(now - previous, std::memory_order_relaxed);
    // The slot first: an edit waiting there was made after everything queued before it, so the
    // drain that follows sees those.
    Pending* pending = slot.exchange(nullptr, std::memory_order_seq_cst);
    runQueued();
    if (pending) {
        pending->edit();
        editsByAudio.fetch_add(1, std::memory_order_relaxed);
        // The last touch of `pending`: its owner may return as soon as it sees this.
        pending->done.store(true, std::memory_order_release);
    }
    return true;
}

void EngineEditGate::endBlock()
{
    blocksEnded.fetch_add(1, std::memory_order_acq_rel);
    inProcess.store(false, std::memory_order_seq_cst);
}

} // namespace r7qx
