// The built bundle plays its built-in pattern in "Arp" mode from the host's transport: notes on
// the MIDI output and sound on the audio output at the step times.
#include "engine/SynthEngine.h"
#include "host/HostContext.h"
#include "host/PluginInstance.h"
#include "host/PluginModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

double rms (const std::vector<float>& x, size_t begin, size_t end)
{
	double sum = 0.0;
	for (size_t i = begin; i < end; ++i)
		sum += static_cast<double> (x[i]) * x[i];
	return end > begin ? std::sqrt (sum / static_cast<double> (end - begin)) : 0.0;
}

TEST (BundleArp, PlaysTheBuiltInPatternAtTheStepTimesAt120Bpm)
{
	constexpr double kRate = 44100.0;
	constexpr double kSamplesPerBeat = kRate * 60.0 / 120.0;
	constexpr int32 kBlock = 512;
	std::string error;
	auto module = r7qx::host::PluginModule::load (R7QX_BUNDLE_PATH, error);
	ASSERT_TRUE (module) << error;
	IPtr<r7qx::host::HostContext> context = owned (new r7qx::host::HostContext);
	auto instance = r7qx::host::PluginInstance::create (*module, *context, error);
	ASSERT_TRUE (instance) << error;
	ASSERT_EQ (instance->setupProcessing (kRate, kBlock), kResultOk);
	ASSERT_EQ (instance->setActive (true), kResultOk);
	instance->transport ().tempo = 120.0;
	instance->transport ().playing = true;

	// "Arp", and a held key that starts the pattern untransposed.
	instance->inputParameterChanges ().add (r7qx::pid::SyncType, 0, 1.0);
	instance->inputEvents ().addNoteOn (0, 0, 60, 0.8f);
	std::vector<float> audio;
	std::vector<std::pair<long, int>> noteOns; // sample, pitch
	const long total = static_cast<long> (4.0 * kSamplesPerBeat) + kBlock;
	for (long done = 0; done < total; done += kBlock)
	{
		ASSERT_EQ (instance->process (kBlock), kResultOk);
		for (const Event& e : instance->outputEvents ())
			if (e.type == Event::kNoteOnEvent && e.noteOn.velocity > 0.f)
				noteOns.emplace_back (done + e.sampleOffset, e.noteOn.pitch);
		const float* left = instance->output (0, 0);
		audio.insert (audio.end (), left, left + kBlock);
		context->runLoop ().advance (static_cast<uint64_t> (1000.0 * kBlock / kRate));
	}

	// The built-in pattern, as an engine builds it.
	auto reference = std::make_unique<r7qx::SynthEngine> ();
	const r7qx::Pattern& pattern = *reference->patternBank->pattern (0);
	ASSERT_EQ (pattern.length (), 16);
	std::vector<long> stepStart (17);
	for (int k = 0; k <= 16; ++k)
		stepStart[k] = static_cast<long> (std::ceil (0.25 * k * kSamplesPerBeat));
	size_t next = 0;
	for (int k = 0; k < 16; ++k)
	{
		const bool tied = k > 0 && pattern.step (k - 1)->slide && pattern.step (k - 1)->note == pattern.step (k)->note;
		if (tied || pattern.step (k)->note == 0)
			continue;
		ASSERT_LT (next, noteOns.size ()) << "step " << k;
		EXPECT_EQ (noteOns[next].first, stepStart[k]) << "step " << k;
		EXPECT_EQ (noteOns[next].second, pattern.step (k)->note + 35) << "step " << k;
		++next;
	}
	for (int k = 0; k < 16; ++k)
		EXPECT_GT (rms (audio, static_cast<size_t> (stepStart[k]), static_cast<size_t> (stepStart[k + 1])), 0.01)
		    << "step " << k;
	EXPECT_EQ (instance->setActive (false), kResultOk);
}

} // namespace
