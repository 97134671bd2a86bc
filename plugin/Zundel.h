// The R7QX audio processor: busses, the block cycle on the audio thread, the hand-over of a
// newly built engine with a 20 ms crossfade, and the notes between the threads.
#pragma once

#include "engine/ParamTable.h"
#include "platform/vst3/AudioEffect.h"
#include "platform/vst3/Timer.h"
#include "plugin/EngineEditGate.h"
#include "plugin/UiMidiRing.h"

#include <atomic>
#include <cstdint>

namespace r7qx {
class SynthEngine;
}

namespace Steinberg {
namespace Vst {

class Zundel : public AudioEffect, public ITimerCallback
{
public:
	Zundel ();
	~Zundel () override;

	static FUnknown* createInstance (void* context);

	tresult PLUGIN_API receiveText (const char8* text) SMTG_OVERRIDE;
	tresult PLUGIN_API initialize (FUnknown* context) SMTG_OVERRIDE;
	tresult PLUGIN_API terminate () SMTG_OVERRIDE;
	tresult PLUGIN_API setActive (TBool state) SMTG_OVERRIDE;
	tresult PLUGIN_API setBusArrangements (SpeakerArrangement* inputs, int32 numIns,
	                                       SpeakerArrangement* outputs, int32 numOuts) SMTG_OVERRIDE;
	tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) SMTG_OVERRIDE;
	tresult PLUGIN_API setupProcessing (ProcessSetup& setup) SMTG_OVERRIDE;
	tresult PLUGIN_API process (ProcessData& data) SMTG_OVERRIDE;
	uint32 PLUGIN_API getProcessContextRequirements () SMTG_OVERRIDE;
	void onTimer (Timer* timer) override;

	//--- Main thread: the engine and the hand-over ---
	// Carries out `f` (called with the engine the main thread works on) safely against the
	// render; see EngineEditGate.
	template <class F>
	void editEngine (F&& f)
	{
		MainThreadGate::Scope gate;
		editGate.run ([&] { f (*uiEngine); });
	}
	template <class F>
	void editEngineExclusive (F&& f)
	{
		MainThreadGate::Scope gate;
		editGate.runExclusive ([&] { f (*uiEngine); });
	}
	// Hands a newly built engine (owned from now on) to the audio thread: faded in over 20 ms
	// while processing is active, else in place of the old one at once.
	void publishEngine (r7qx::SynthEngine* engine);
	// Resolves every engine slot to the main thread's engine, destroying the others.
	void settleEngines ();
	// Frees an outgoing engine whose fade has ended. Returns whether one was freed.
	bool collectRetiredEngine ();

	// The on-screen keyboard's notes ("midiFromUI"), and the host keys' channel masks.
	bool queueUiMidi (uint32 status, uint32 note, uint32 velocity) { return uiMidiRing.push (status, note, velocity); }
	uint16 heldNoteChannels (int32 note) const { return heldNoteChannelMask.word (note); }

	// For tests and diagnostics (main thread).
	bool isActive () const { return active; }
	const r7qx::EngineEditGate& gate () const { return editGate; }
	bool hasPendingEngine () const { return pendingEngine.load () != nullptr; }
	bool hasRetiredEngine () const { return retiredEngine.load () != nullptr; }
	int32 crossfadeSamples () const { return crossfadeLength; }
	// The engine the main thread works on, and the one the last block rendered. Read them only
	// while no block runs.
	r7qx::SynthEngine& mainEngine () { return *uiEngine; }
	r7qx::SynthEngine& renderedEngine () { return *audioEngine; }

	// The crossfade from an outgoing engine lasts this long.
	static constexpr double kCrossfadeSeconds = 0.02;
	static constexpr int32 kCrossfadeChunk = 256;

	OBJ_METHODS (Zundel, AudioEffect)

private:
	// Audio thread, the steps of one block.
	void pickUpPendingEngine ();
	void updateTransport (const ProcessContext& context);
	void advanceTransport (int32 frames);
	void applyParameterChanges (IParameterChanges* changes);
	void retriggerHeldKeys ();
	void drainUiMidiRing ();
	void feedHostNotes (IEventList* events, int32 from, int32 to, int32 blockLength);
	void renderOutgoingEngine (float** out, int32 channels, int32 frames);
	void sendMidiOut (IEventList* events, int32 offsetBase, int32 lastFrame);
	void holdBlockInput (ProcessData& data);
	void applyHeldBlockInput ();

	r7qx::HeldNoteChannelMask heldNoteChannelMask;
	r7qx::UiMidiRing uiMidiRing;
	r7qx::SynthEngine* uiEngine {nullptr};
	r7qx::SynthEngine* audioEngine {nullptr};
	r7qx::SynthEngine* fadingEngine {nullptr};
	std::atomic<r7qx::SynthEngine*> pendingEngine {nullptr};
	std::atomic<r7qx::SynthEngine*> retiredEngine {nullptr};
	bool active {false};
	bool retriggerHeldNotes {false};
	int32 crossfadePosition {0};
	int32 crossfadeLength {1};
	float crossfadeScratch[2][kCrossfadeChunk] {};
	Timer* timer {nullptr};

	r7qx::EngineEditGate editGate;

	// Audio thread: the notes sounding on the host's MIDI output (as sent, after transposition),
	// note-offs the event list refused (sent again with the next block), and whether the notes
	// of an engine just handed over are to be released first.
	bool midiOutSounding[128] {};
	bool midiOutOffPending[128] {};
	bool releaseOutgoingMidi {false};

	// Audio thread: what arrived in blocks that found the engine held by the main thread, applied
	// with the next block (the last value per parameter, the last event per note).
	float heldParamValue[r7qx::kNumParams] {};
	bool heldParamSet[r7qx::kNumParams] {};
	int8 heldNoteEvent[128] {}; // 0 none, 1 note-on, 2 note-off
	int8 heldNoteVelocity[128] {};
	bool heldInputPending {false};
};

} // namespace Vst
} // namespace Steinberg
