// The processor's state across the host boundary, banks and sound lists, and the bank restore
// that hands a new engine to the audio thread.
#include "tests/plugin/MessageRig.h"

#include "engine/SynthEngine.h"
#include "host/PluginInstance.h"
#include "host/PluginModule.h"
#include "plugin/formats/BankContainer.h"
#include "tests/formats/FormatBytes.h"

#include "public.sdk/source/common/memorystream.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace r7qx::test {
namespace {

std::vector<char> asChars (const std::vector<uint8_t>& b) { return std::vector<char> (b.begin (), b.end ()); }
std::vector<uint8_t> asBytes (const std::vector<char>& b) { return std::vector<uint8_t> (b.begin (), b.end ()); }

Bytes soundList (std::initializer_list<std::pair<int32_t, double>> entries)
{
	Bytes b;
	b.text ("Q44MSND1").u32 (static_cast<uint32_t> (entries.size ()));
	for (const auto& e : entries)
		b.i32 (e.first).f64 (e.second);
	return b;
}

// ---- Through the built bundle, as a host saves and restores a project ----

class BundleState : public ::testing::Test
{
protected:
	std::unique_ptr<host::PluginModule> module;
	IPtr<host::HostContext> context;

	void SetUp () override
	{
		std::string error;
		module = host::PluginModule::load (R7QX_BUNDLE_PATH, error);
		ASSERT_TRUE (module) << error;
		context = owned (new host::HostContext);
	}
	std::unique_ptr<host::PluginInstance> create ()
	{
		std::string error;
		auto instance = host::PluginInstance::create (*module, *context, error);
		EXPECT_TRUE (instance) << error;
		return instance;
	}
	static std::vector<uint8_t> state (host::PluginInstance& i)
	{
		std::vector<char> s;
		EXPECT_TRUE (i.getState (s));
		return asBytes (s);
	}
};

TEST_F (BundleState, ProjectRoundTripGivesIdenticalBytesAndControllerValues)
{
	auto a = create ();
	ASSERT_TRUE (a);
	// A sound away from the defaults.
	const Bytes sound = soundList ({{pid::Volume, 0.3}, {pid::CutOff, 0.9}, {pid::Resonance, 0.15}, {150, 1.0}});
	ASSERT_EQ (a->setState (asChars (sound.v)), kResultOk);
	ASSERT_EQ (a->syncControllerState (), kResultOk);
	const std::vector<uint8_t> saved = state (*a);

	auto b = create ();
	ASSERT_TRUE (b);
	ASSERT_EQ (b->setState (asChars (saved)), kResultOk);
	ASSERT_EQ (b->syncControllerState (), kResultOk);
	EXPECT_EQ (state (*b), saved);
	ASSERT_EQ (a->controller ()->getParameterCount (), b->controller ()->getParameterCount ());
	for (int32 i = 0; i < a->controller ()->getParameterCount (); ++i)
	{
		ParameterInfo info {};
		a->controller ()->getParameterInfo (i, info);
		EXPECT_EQ (a->controller ()->getParamNormalized (info.id), b->controller ()->getParamNormalized (info.id))
		    << info.id;
	}
	EXPECT_NEAR (b->controller ()->getParamNormalized (pid::CutOff), 0.9, 1e-7);
}

TEST_F (BundleState, DamagedBankIsRefusedWithTheEngineUntouched)
{
	auto a = create ();
	ASSERT_TRUE (a);
	const std::vector<uint8_t> before = state (*a);
	std::vector<uint8_t> payload = before;
	const float volume = 0.5f; // a bank that would change the sound
	std::memcpy (payload.data () + 8, &volume, 4);
	const std::vector<uint8_t> bank = BankContainer::build (payload.data (), payload.size ());

	std::vector<uint8_t> damaged = bank;
	damaged[40] ^= 0x10;
	EXPECT_EQ (a->setState (asChars (damaged)), kResultFalse) << "hash mismatch";
	std::vector<uint8_t> wrongSize = bank;
	const uint32_t eleven = 11;
	std::memcpy (wrongSize.data () + 8, &eleven, 4);
	EXPECT_EQ (a->setState (asChars (wrongSize)), kResultFalse) << "size 11";
	std::vector<uint8_t> trailing = bank;
	trailing.push_back (0);
	EXPECT_EQ (a->setState (asChars (trailing)), kResultFalse) << "one trailing byte";
	EXPECT_EQ (state (*a), before);

	EXPECT_EQ (a->setState (asChars (bank)), kResultOk);
	float now = 0.f;
	std::memcpy (&now, state (*a).data () + 8, 4);
	EXPECT_EQ (now, volume);
}

TEST_F (BundleState, SoundListReachesProcessorAndController)
{
	auto a = create ();
	ASSERT_TRUE (a);
	const Bytes sound = soundList ({{pid::Tuning, 0.25}, {pid::Decay, 0.75}});
	ASSERT_EQ (a->setState (asChars (sound.v)), kResultOk);
	std::vector<uint8_t> s = state (*a);
	float tuning = 0.f;
	std::memcpy (&tuning, s.data () + 8 + 4 * pid::Tuning, 4);
	EXPECT_FLOAT_EQ (tuning, 0.25f);

	IPtr<MemoryStream> stream = owned (new MemoryStream);
	int32 written = 0;
	stream->write (const_cast<uint8_t*> (sound.data ()), static_cast<int32> (sound.size ()), &written);
	stream->seek (0, IBStream::kIBSeekSet, nullptr);
	EXPECT_EQ (a->controller ()->setComponentState (stream), kResultOk);
	EXPECT_DOUBLE_EQ (a->controller ()->getParamNormalized (pid::Decay), 0.75);

	const Bytes refused = soundList ({{pid::Tuning, 0.5}, {13, 0.5}});
	EXPECT_EQ (a->setState (asChars (refused.v)), kResultFalse);
	EXPECT_EQ (state (*a), s);
}

TEST_F (BundleState, ControllerReadsOnlyTheValuesAShortBlobHas)
{
	auto a = create ();
	ASSERT_TRUE (a);
	IEditController* c = a->controller ();
	const double volume = c->getParamNormalized (pid::Volume);
	auto feed = [&] (const Bytes& b) {
		IPtr<MemoryStream> stream = owned (new MemoryStream);
		int32 written = 0;
		stream->write (const_cast<uint8_t*> (b.data ()), static_cast<int32> (b.size ()), &written);
		stream->seek (0, IBStream::kIBSeekSet, nullptr);
		return c->setComponentState (stream);
	};
	// A count that the blob does not hold, or none at all: nothing changes.
	EXPECT_EQ (feed (Bytes ().u32 (1).u32 (10).f32 (0.1f)), kResultOk);
	EXPECT_EQ (feed (Bytes ().u32 (1)), kResultOk);
	EXPECT_EQ (feed (Bytes ().u8 (1).u8 (0)), kResultFalse);
	EXPECT_DOUBLE_EQ (c->getParamNormalized (pid::Volume), volume);

	// Count 10: ids 0 and 2 to 9 from the blob, the definition block to its defaults.
	c->setParamNormalized (150, 1.0 - r7qx::paramInfo (150)->defaultValue);
	const double waveform = c->getParamNormalized (pid::Waveform);
	Bytes ten;
	ten.u32 (1).u32 (10);
	for (int i = 0; i < 10; ++i)
		ten.f32 (0.125f * (i % 8));
	EXPECT_EQ (feed (ten), kResultOk);
	EXPECT_DOUBLE_EQ (c->getParamNormalized (pid::Volume), 0.0);
	EXPECT_DOUBLE_EQ (c->getParamNormalized (pid::Tuning), 0.25);
	EXPECT_DOUBLE_EQ (c->getParamNormalized (pid::Waveform), waveform);
	EXPECT_DOUBLE_EQ (c->getParamNormalized (150), r7qx::paramInfo (150)->defaultValue);
}

// ---- The bank restore, in-process ----

class BankRestore : public ::testing::Test
{
protected:
	// A bank of the running sound with "Volume" changed.
	static std::vector<uint8_t> bankWithVolume (SynthEngine& e, float volume)
	{
		std::vector<uint8_t> blob = e.writeState ();
		std::memcpy (blob.data () + 8 + 4 * pid::Volume, &volume, 4);
		return BankContainer::build (blob.data (), blob.size ());
	}
	static size_t restarts (MessageRig& rig)
	{
		return rig.handler->callsOf (host::RecordingComponentHandler::Kind::RestartComponent).size ();
	}
};

TEST_F (BankRestore, WhileActiveFadesOverTwentyMillisecondsAndTheTimerCollects)
{
	MessageRig rig;
	rig.process (256);
	SynthEngine* old = &rig.processor->mainEngine ();
	std::vector<uint8_t> bank = bankWithVolume (*old, 0.2f);
	ASSERT_TRUE (rig.controller->bankRoundTrip (false, bank));
	EXPECT_EQ (restarts (rig), 1u);
	EXPECT_NE (&rig.processor->mainEngine (), old);
	EXPECT_FLOAT_EQ (rig.processor->mainEngine ().getParameter (pid::Volume), 0.2f);
	EXPECT_TRUE (rig.processor->hasPendingEngine ());
	EXPECT_EQ (&rig.processor->renderedEngine (), old) << "the audio thread renders the old engine until pick-up";
	ASSERT_TRUE (rig.tap->last ("syncparam"));
	ASSERT_TRUE (rig.tap->last ("PatternData"));

	rig.process (256);
	EXPECT_EQ (&rig.processor->renderedEngine (), &rig.processor->mainEngine ());
	EXPECT_EQ (rig.processor->crossfadeSamples (), 882);
	for (int i = 0; i < 3; ++i)
		rig.process (256); // 1024 samples: past the fade
	EXPECT_TRUE (rig.processor->hasRetiredEngine ());
	rig.tick ();
	EXPECT_FALSE (rig.processor->hasRetiredEngine ());
}

TEST_F (BankRestore, WhileInactiveSwapsAtOnce)
{
	MessageRig rig (false);
	std::vector<uint8_t> bank = bankWithVolume (rig.processor->mainEngine (), 0.4f);
	ASSERT_TRUE (rig.controller->bankRoundTrip (false, bank));
	EXPECT_FALSE (rig.processor->hasPendingEngine ());
	EXPECT_EQ (&rig.processor->renderedEngine (), &rig.processor->mainEngine ());
	EXPECT_FLOAT_EQ (rig.processor->renderedEngine ().getParameter (pid::Volume), 0.4f);
}

TEST_F (BankRestore, HeldKeysSurviveTheRestore)
{
	MessageRig rig;
	rig.inputEvents->addNoteOn (0, 0, 48, 0.5f);
	rig.inputEvents->addNoteOn (0, 0, 55, 0.8f);
	rig.process (256);
	std::vector<uint8_t> bank = bankWithVolume (rig.processor->mainEngine (), 0.5f);
	ASSERT_TRUE (rig.controller->bankRoundTrip (false, bank));
	rig.process (256);
	SynthEngine& now = rig.processor->renderedEngine ();
	EXPECT_EQ (now.noteVelocity[48], static_cast<int> (0.5f * 127));
	EXPECT_EQ (now.noteVelocity[55], static_cast<int> (0.8f * 127));
	EXPECT_LT (now.noteAge[48], now.noteAge[55]) << "re-sent in the order they were pressed";
}

TEST_F (BankRestore, DamagedBankLeavesTheEnginesAndTheHostAlone)
{
	MessageRig rig;
	SynthEngine* old = &rig.processor->mainEngine ();
	std::vector<uint8_t> bank = bankWithVolume (*old, 0.2f);
	bank[bank.size () / 2] ^= 0x40;
	EXPECT_FALSE (rig.controller->bankRoundTrip (false, bank));
	EXPECT_EQ (restarts (rig), 0u);
	EXPECT_EQ (&rig.processor->mainEngine (), old);
	EXPECT_FALSE (rig.processor->hasPendingEngine ());
	ASSERT_TRUE (rig.tap->last ("RestoredBankQ44M"));
	EXPECT_EQ (rig.tap->last ("RestoredBankQ44M")->payload, (std::vector<uint8_t> {0, 0, 0, 0}));

	std::vector<uint8_t> empty;
	EXPECT_FALSE (rig.controller->bankRoundTrip (false, empty));
}

TEST_F (BankRestore, CaptureGivesTheProcessorsState)
{
	MessageRig rig;
	std::vector<uint8_t> captured;
	ASSERT_TRUE (rig.controller->bankRoundTrip (true, captured));
	EXPECT_EQ (captured, rig.processor->mainEngine ().writeState ());
	// A captured state wrapped as a bank restores the same state.
	std::vector<uint8_t> bank = BankContainer::build (captured.data (), captured.size ());
	ASSERT_TRUE (rig.controller->bankRoundTrip (false, bank));
	EXPECT_EQ (rig.processor->mainEngine ().writeState (), captured);
}

} // namespace
} // namespace r7qx::test
