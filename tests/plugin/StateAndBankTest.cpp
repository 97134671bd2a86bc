// The processor's state across the host boundary, banks and sound lists, and the bank restore
// that hands a new engine to the audio thread.
#include "tests/plugin/MessageRig.h"

#include "engine/SynthEngine.h"
#include "formats/BankContainer.h"
#include "formats/EngineStateBlob.h"
#include "tests/formats/FormatBytes.h"
#include "tests/support/BundleRig.h"

#include "public.sdk/source/common/memorystream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace r7qx::test {
namespace {

// The host instance exchanges state as char vectors while the format code works on uint8_t. These
// two helpers copy between them byte for byte.
std::vector<char> asChars(const std::vector<uint8_t>& b)
{
    return std::vector<char>(b.begin(), b.end());
}
std::vector<uint8_t> asBytes(const std::vector<char>& b)
{
    return std::vector<uint8_t>(b.begin(), b.end());
}

// Builds a sound list from the eight-character tag, a 32-bit entry count, then a 32-bit id and a
// 64-bit value per entry. Two entries give 8 + 4 + 2 * 12 = 36 bytes.
Bytes soundList(std::initializer_list<std::pair<int32_t, double>> entries)
{
    Bytes b;
    b.text("Q44MSND1").u32(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries)
        b.i32(e.first).f64(e.second);
    return b;
}

// ---- Through the built bundle, as a host saves and restores a project ----

class BundleState : public ::testing::Test {
protected:
    BundleRig bundle;

    // Every test here needs the built bundle, so a load failure stops the test before any instance
    // is made.
    void SetUp() override { ASSERT_TRUE(bundle.load()); }
    // A failed getState is recorded through EXPECT_TRUE, and whatever bytes were filled are still
    // returned, so any comparison against them fails as well.
    static std::vector<uint8_t> state(host::PluginInstance& i)
    {
        std::vector<char> s;
        EXPECT_TRUE(i.getState(s));
        return asBytes(s);
    }
};

TEST_F(BundleState, ProjectRoundTripGivesIdenticalBytesAndControllerValues)
{
    auto a = bundle.createInstance();
    ASSERT_TRUE(a);
    // A sound away from the defaults.
    const Bytes sound = soundList({{pid::Volume, 0.3}, {pid::CutOff, 0.9}, {pid::Resonance, 0.15}, {150, 1.0}});
    ASSERT_EQ(a->setState(asChars(sound.v)), kResultOk);
    ASSERT_EQ(a->syncControllerState(), kResultOk);
    // The bytes are saved from the processor after the controller was synced, the order a host
    // follows before saving a project.
    const std::vector<uint8_t> saved = state(*a);

    auto b = bundle.createInstance();
    ASSERT_TRUE(b);
    ASSERT_EQ(b->setState(asChars(saved)), kResultOk);
    ASSERT_EQ(b->syncControllerState(), kResultOk);
    // A second instance restored from those bytes must write them back unchanged, and its
    // controller must show the same normalized value for every parameter.
    EXPECT_EQ(state(*b), saved);
    ASSERT_EQ(a->controller()->getParameterCount(), b->controller()->getParameterCount());
    for (int32 i = 0; i < a->controller()->getParameterCount(); ++i) {
        ParameterInfo info{};
        a->controller()->getParameterInfo(i, info);
        EXPECT_EQ(a->controller()->getParamNormalized(info.id), b->controller()->getParamNormalized(info.id))
            << info.id;
    }
    // The state stores values as 32-bit floats, so 0.9 comes back only to within float precision,
    // hence the 1e-7 tolerance.
    EXPECT_NEAR(b->controller()->getParamNormalized(pid::CutOff), 0.9, 1e-7);
}

TEST_F(BundleState, DamagedBankIsRefusedWithTheEngineUntouched)
{
    auto a = bundle.createInstance();
    ASSERT_TRUE(a);
    const std::vector<uint8_t> before = state(*a);
    // Starts from the instance's own state, so the intact bank differs from it only in the float
    // at offset 8, the first value after the two header words.
    std::vector<uint8_t> payload = before;
    const float volume = 0.5f; // a bank that would change the sound
    std::memcpy(payload.data() + 8, &volume, 4);
    const std::vector<uint8_t> bank = BankContainer::build(payload.data(), payload.size());

    std::vector<uint8_t> damaged = bank;
    // Each variant below must be refused on its own. Their messages name the fault: a bit flipped
    // at byte 40 breaks the hash, the 32-bit word at offset 8 set to 11 gives a wrong size, and
    // one extra byte trails the bank.
    damaged[40] ^= 0x10;
    EXPECT_EQ(a->setState(asChars(damaged)), kResultFalse) << "hash mismatch";
    std::vector<uint8_t> wrongSize = bank;
    const uint32_t eleven = 11;
    std::memcpy(wrongSize.data() + 8, &eleven, 4);
    EXPECT_EQ(a->setState(asChars(wrongSize)), kResultFalse) << "size 11";
    std::vector<uint8_t> trailing = bank;
    trailing.push_back(0);
    EXPECT_EQ(a->setState(asChars(trailing)), kResultFalse) << "one trailing byte";
    // None of the refused banks may leave a trace in the state.
    EXPECT_EQ(state(*a), before);

    EXPECT_EQ(a->setState(asChars(bank)), kResultOk);
    float now = 0.f;
    std::memcpy(&now, state(*a).data() + 8, 4);
    // Only the intact bank is taken, and its changed first value shows up in the state written
    // afterwards.
    EXPECT_EQ(now, volume);
}

TEST_F(BundleState, SoundListReachesProcessorAndController)
{
    auto a = bundle.createInstance();
    ASSERT_TRUE(a);
    const Bytes sound = soundList({{pid::Tuning, 0.25}, {pid::Decay, 0.75}});
    ASSERT_EQ(a->setState(asChars(sound.v)), kResultOk);
    std::vector<uint8_t> s = state(*a);
    float tuning = 0.f;
    // The state holds each value as a float at 8 + 4 * id, so the sound list's Tuning value lands
    // at that offset.
    std::memcpy(&tuning, s.data() + 8 + 4 * pid::Tuning, 4);
    EXPECT_FLOAT_EQ(tuning, 0.25f);

    IPtr<MemoryStream> stream = owned(new MemoryStream);
    int32 written = 0;
    stream->write(const_cast<uint8_t*>(sound.data()), static_cast<int32>(sound.size()), &written);
    // Writing leaves the stream position at the end, so it must be rewound or the controller would
    // read nothing.
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    EXPECT_EQ(a->controller()->setComponentState(stream), kResultOk);
    EXPECT_DOUBLE_EQ(a->controller()->getParamNormalized(pid::Decay), 0.75);

    // A list with an entry for id 13 is refused as a whole. Its Tuning entry is not applied
    // either, since the state must still equal s, which holds 0.25.
    const Bytes refused = soundList({{pid::Tuning, 0.5}, {13, 0.5}});
    EXPECT_EQ(a->setState(asChars(refused.v)), kResultFalse);
    EXPECT_EQ(state(*a), s);
}

// A short engine state: `count` values, no patterns, one lane, no name.
Bytes shortBlob(int32_t count, float (*value)(int32_t id))
{
    // The layout is a 32-bit 1, the value count, one float per id from 0, then the fixed tail.
    // With count 10 that comes to 8 + 40 + 8 + 19 + 1 = 76 bytes.
    Bytes b;
    b.u32(1).u32(static_cast<uint32_t>(count));
    for (int32_t id = 0; id < count; ++id)
        b.f32(value(id));
    b.u32(0).u32(1);                            // no patterns, one lane
    b.u8(0).u8(0).i32(0).f64(1.0).u8(0).i32(0); // an off lane on "Volume" without values
    return b.u8(0);
}

// Takes the blob by value and returns a copy with the float for id overwritten. The id must lie
// within the blob's value count, or the write lands in later fields.
std::vector<uint8_t> withValue(std::vector<uint8_t> blob, int id, float v)
{
    std::memcpy(blob.data() + 8 + 4 * id, &v, 4);
    return blob;
}

// Copies the bytes into a fresh memory stream and rewinds it before handing it to the controller,
// as a host does with a component state.
tresult feed(IEditController* c, const uint8_t* data, size_t size)
{
    IPtr<MemoryStream> stream = owned(new MemoryStream);
    int32 written = 0;
    stream->write(const_cast<uint8_t*>(data), static_cast<int32>(size), &written);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return c->setComponentState(stream);
}

TEST_F(BundleState, ControllerHoldsWhatTheEngineTakesFromAState)
{
    // States a host may hand over, each read by the bundle's controller and by an engine: the two
    // hold the same value for every id a state sets.
    auto source = std::make_unique<SynthEngine>();
    source->patterns().pattern(5)->setLength(8);
    source->patterns().pattern(0)->setLength(12);
    source->setParameter(pid::Waveform, 0, 1.0);
    source->setParameter(pid::PatternTrigger, 0, 5.0 / 31.0); // the selected pattern ...
    source->setParameter(pid::NbStep, 0, 7 * 0.015625);       // ... and its length
    source->setParameter(pid::CutOff, 0, 0.25);
    source->setParameter(pid::RecordPattern, 0, 1.0); // never taken from a state
    // full is captured before SyncType changes, so it holds pattern 6 selected, its length and
    // RecordPattern set.
    const std::vector<uint8_t> full = source->writeState();
    source->setParameter(pid::SyncType, 0, 1.0); // "Arp" cannot play pattern 6: pattern 1 with its 12 steps
    // The Arp state is written after SyncType was set, and PatternTrigger is then forced to 20/31,
    // which the case description calls a pattern beyond the first eight.
    const std::vector<uint8_t> arp = withValue(source->writeState(), pid::PatternTrigger, 20.0f / 31.0f);

    const struct {
        const char* what;
        std::vector<uint8_t> blob;
    } cases[] = {
        {"a whole state", full},
        {"\"Decay\" and \"ENV II Decay\" apart: the later one is the control",
         withValue(withValue(full, pid::Decay, 0.2f), pid::EnvIIDecay, 0.7f)},
        {"\"Arp\" with a pattern beyond the first eight", arp},
        {"reserved randomiser flag bits", withValue(full, pid::RandomAssign, 0.5f)},
        {"ten values: the rest from the defaults, \"ENV II Decay\" follows \"Decay\"",
         shortBlob(10, [](int32_t id) { return 0.125f * static_cast<float>(id % 8); }).v},
        {"150 values: \"SUB Octave\" from the legacy switch",
         shortBlob(150, [](int32_t id) { return id == pid::SubOctaveLegacy ? 1.0f : 0.5f; }).v},
    };
    // Each case gets a fresh instance, so a value left by an earlier case cannot match by
    // accident.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto instance = bundle.createInstance();
        ASSERT_TRUE(instance);
        IEditController* controller = instance->controller();
        // RecordPattern is read before feeding so the final check can show the state did not move
        // it, even though full was written with it set.
        const double recordBefore = controller->getParamNormalized(pid::RecordPattern);
        ASSERT_EQ(feed(controller, c.blob.data(), c.blob.size()), kResultOk);
        auto engine = std::make_unique<SynthEngine>();
        ASSERT_TRUE(engine->readState(c.blob.data(), c.blob.size()));
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            controller->getParameterInfo(i, info);
            // Only ids for which isAppliedStateId holds are compared.
            if (!r7qx::isAppliedStateId(static_cast<int>(info.id)))
                continue;
            // The controller's double is narrowed to float before comparing, because the state
            // carried each value as a 32-bit float.
            EXPECT_EQ(static_cast<float>(controller->getParamNormalized(info.id)),
                      engine->getParameter(static_cast<int>(info.id)))
                << info.id;
        }
        EXPECT_EQ(controller->getParamNormalized(pid::RecordPattern), recordBefore);
    }

    auto instance = bundle.createInstance();
    ASSERT_TRUE(instance);
    IEditController* controller = instance->controller();
    ASSERT_EQ(feed(controller, full.data(), full.size()), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(pid::Waveform), 1.0) << "a reload keeps the waveform";
    EXPECT_NEAR(controller->getParamNormalized(pid::PatternTrigger), 5.0 / 31.0, 1e-7) << "and the pattern";
    // 7 * 0.015625 = 0.109375 is exact in a float, so an almost-zero tolerance holds here; 5/31 is
    // not exact, hence 1e-7 above.
    EXPECT_NEAR(controller->getParamNormalized(pid::NbStep), 7 * 0.015625, 1e-12);

    // A state the engine refuses changes nothing here either; under four bytes is no state at all.
    const double volume = controller->getParamNormalized(pid::Volume);
    // Both full with its last 300 bytes cut off and a header announcing ten values with only one
    // present return kResultOk. Only the two-byte input is refused outright.
    const std::vector<uint8_t> cut(full.begin(), full.end() - 300);
    EXPECT_EQ(feed(controller, cut.data(), cut.size()), kResultOk);
    const Bytes valuesOnly = Bytes().u32(1).u32(10).f32(0.1f);
    EXPECT_EQ(feed(controller, valuesOnly.data(), valuesOnly.size()), kResultOk);
    const Bytes tiny = Bytes().u8(1).u8(0);
    EXPECT_EQ(feed(controller, tiny.data(), tiny.size()), kResultFalse);
    // Volume and Waveform still hold what full set, so neither shortened input was applied in
    // part.
    EXPECT_EQ(controller->getParamNormalized(pid::Volume), volume);
    EXPECT_EQ(controller->getParamNormalized(pid::Waveform), 1.0);
}

// As a host runs a project: it reads every value the controller shows and sends the ones it may
// write to the processor in the first block; on reload it restores the state, hands it to the
// controller, reads the values back and sends them again. Nothing the state holds may change.
TEST_F(BundleState, HostValuesPushedOnSaveAndReloadGiveTheSameStateAndSound)
{
    // 40 blocks of 512 samples give 20480 left-channel samples per session to compare.
    constexpr int32 kBlock = 512;
    constexpr int kBlocks = 40;
    struct Run {
        std::vector<uint8_t> state;
        std::map<ParamID, double> hostValues;
        std::vector<float> audio;
    };
    // One session: `values` (empty: the controller's own) go to the processor in the first block.
    auto session = [&](const std::vector<uint8_t>* restore, std::map<ParamID, double> values) {
        Run run;
        auto instance = bundle.createInstance();
        EXPECT_TRUE(instance);
        if (!instance)
            return run;
        IEditController* c = instance->controller();
        // On a reload the state goes to the processor first and is then synced to the controller,
        // before any value is read back.
        if (restore) {
            EXPECT_EQ(instance->setState(asChars(*restore)), kResultOk);
            EXPECT_EQ(instance->syncControllerState(), kResultOk);
        }
        for (int32 i = 0; i < c->getParameterCount(); ++i) {
            ParameterInfo info{};
            c->getParameterInfo(i, info);
            if (info.flags & ParameterInfo::kIsReadOnly)
                continue; // no host writes a read-only parameter
            const double shown = c->getParamNormalized(info.id);
            // Ids the caller did not supply take the value shown, while supplied ones are kept, so
            // the caller's edits win over the controller's display.
            if (values.count(info.id) == 0)
                values[info.id] = shown;
            else if (restore) {
                // After a reload the controller shows what the host saved.
                EXPECT_EQ(static_cast<float>(shown), static_cast<float>(values[info.id])) << info.id;
            }
        }
        EXPECT_EQ(instance->setupProcessing(48000.0, kBlock), kResultOk);
        EXPECT_EQ(instance->setActive(true), kResultOk);
        // Every collected value goes in at sample offset 0 of the first block, where the note also
        // starts.
        for (const auto& v : values)
            instance->inputParameterChanges().add(v.first, 0, v.second);
        instance->inputEvents().addNoteOn(0, 0, 45, 0.9f);
        for (int b = 0; b < kBlocks; ++b) {
            EXPECT_EQ(instance->process(kBlock), kResultOk);
            const float* left = instance->output(0, 0);
            // Only the first output channel of each block is kept for the sample-exact comparison.
            run.audio.insert(run.audio.end(), left, left + kBlock);
        }
        instance->setActive(false);
        // The state is read after deactivation, as a host saves a stopped project.
        run.state = state(*instance);
        run.hostValues = values;
        return run;
    };

    // The user picks pattern 6, the square wave and a darker filter; the rest is the fresh instance's.
    std::map<ParamID, double> chosen{{pid::PatternTrigger, 5.0 / 31.0}, {pid::Waveform, 1.0}, {pid::CutOff, 0.35}};
    // The first session only collects the fresh instance's values, and the chosen edits are laid
    // over them.
    Run first = session(nullptr, {});
    std::map<ParamID, double> edited = first.hostValues;
    for (const auto& v : chosen)
        edited[v.first] = v.second;
    Run saved = session(nullptr, edited);
    ASSERT_FALSE(saved.state.empty());
    float trigger = 0.f;
    std::memcpy(&trigger, saved.state.data() + 8 + 4 * pid::PatternTrigger, 4);
    // The saved state must carry PatternTrigger as exactly the float nearest 5/31.
    EXPECT_EQ(trigger, static_cast<float>(5.0 / 31.0));

    {
        auto check = std::make_unique<SynthEngine>();
        // An engine must read the saved state before the reload is tried, so a failure here points
        // at the state rather than at the session.
        ASSERT_TRUE(check->readState(saved.state.data(), saved.state.size())) << "the saved state reads";
    }
    // The reload restores the saved state and pushes the same host values again. With identical
    // state and input, the output must match sample for sample.
    Run reloaded = session(&saved.state, saved.hostValues);
    EXPECT_EQ(reloaded.state, saved.state) << "the state survives the host's values";
    ASSERT_EQ(reloaded.audio.size(), saved.audio.size());
    double peak = 0.0;
    for (size_t i = 0; i < saved.audio.size(); ++i) {
        ASSERT_EQ(reloaded.audio[i], saved.audio[i]) << "sample " << i;
        peak = std::max(peak, std::fabs(static_cast<double>(saved.audio[i])));
    }
    // Matching silence would prove nothing, so the saved run must peak above 0.01.
    EXPECT_GT(peak, 0.01) << "the sessions made sound";
}

// ---- The bank restore, in-process ----

class BankRestore : public ::testing::Test {
protected:
    // A bank of the running sound with "Volume" changed.
    static std::vector<uint8_t> bankWithVolume(SynthEngine& e, float volume)
    {
        // Overwrites the Volume float in the engine's own state and wraps the result as a bank, so
        // the bank differs from the running sound in that one value only.
        std::vector<uint8_t> blob = e.writeState();
        std::memcpy(blob.data() + 8 + 4 * pid::Volume, &volume, 4);
        return BankContainer::build(blob.data(), blob.size());
    }
    // Counts the RestartComponent calls the recording handler saw.
    static size_t restarts(MessageRig& rig)
    {
        return rig.handler->callsOf(host::RecordingComponentHandler::Kind::RestartComponent).size();
    }
};

TEST_F(BankRestore, WhileActiveFadesOverTwentyMillisecondsAndTheTimerCollects)
{
    MessageRig rig;
    // A block is processed first, so the restore meets a running processor.
    rig.process(256);
    SynthEngine* old = &rig.processor->mainEngine();
    std::vector<uint8_t> bank = bankWithVolume(*old, 0.2f);
    // With false as its first argument, bankRoundTrip restores the given bank; the capture test
    // passes true instead.
    ASSERT_TRUE(rig.controller->bankRoundTrip(false, bank));
    EXPECT_EQ(restarts(rig), 1u);
    // The main engine is replaced at once and already holds the bank's volume, while the audio
    // thread keeps the old one until its next block picks up the pending engine.
    EXPECT_NE(&rig.processor->mainEngine(), old);
    EXPECT_FLOAT_EQ(rig.processor->mainEngine().getParameter(pid::Volume), 0.2f);
    EXPECT_TRUE(rig.processor->hasPendingEngine());
    EXPECT_EQ(&rig.processor->renderedEngine(), old) << "the audio thread renders the old engine until pick-up";
    // The restore also left a syncparam and a PatternData message in the tap.
    ASSERT_TRUE(rig.tap->last("syncparam"));
    ASSERT_TRUE(rig.tap->last("PatternData"));

    // This block picks up the new engine and starts the crossfade.
    rig.process(256);
    EXPECT_EQ(&rig.processor->renderedEngine(), &rig.processor->mainEngine());
    EXPECT_EQ(rig.processor->crossfadeSamples(), 882);
    for (int i = 0; i < 3; ++i)
        rig.process(256); // 1024 samples: past the fade
    // Processing past the fade leaves the old engine retired, and the rig's timer tick then clears
    // it.
    EXPECT_TRUE(rig.processor->hasRetiredEngine());
    rig.tick();
    EXPECT_FALSE(rig.processor->hasRetiredEngine());
}

// A restore while "Arp" plays a note: the new engine takes over at the pick-up, where the
// outgoing engine's sounding notes each get one note-off at the one note-off velocity, before the
// new engine's own notes; nothing the outgoing engine plays during the fade reaches the output.
TEST_F(BankRestore, WhileANoteSoundsEndsItOnceAtThePickUp)
{
    MessageRig rig;
    struct Out {
        long sample;
        bool on;
        int pitch;
        float velocity;
    };
    std::vector<Out> midi;
    long done = 0;
    // Records each output note event at its absolute sample, done + offset, so events from
    // different blocks can be ordered. Every offset must lie inside the 256-sample block.
    auto block = [&] {
        ASSERT_EQ(rig.process(256), kResultOk);
        for (const Event& e : *rig.outputEvents) {
            EXPECT_GE(e.sampleOffset, 0);
            EXPECT_LT(e.sampleOffset, 256);
            if (e.type == Event::kNoteOnEvent)
                midi.push_back({done + e.sampleOffset, true, e.noteOn.pitch, e.noteOn.velocity});
            else if (e.type == Event::kNoteOffEvent)
                midi.push_back({done + e.sampleOffset, false, e.noteOff.pitch, e.noteOff.velocity});
        }
        done += 256;
    };
    // Arp mode with note 60 held makes the engine send notes of its own to the output.
    rig.changes->add(pid::SyncType, 0, kSyncTypeArpValue);
    rig.inputEvents->addNoteOn(0, 0, 60, 0.8f);
    for (int k = 0; k < 3; ++k)
        block();
    // The last event per pitch decides whether that note sounds. Exactly one must sound after the
    // 768 samples of three blocks.
    bool sounding[128] = {};
    for (const Out& e : midi)
        sounding[e.pitch] = e.on;
    const int soundingBefore = static_cast<int>(std::count(std::begin(sounding), std::end(sounding), true));
    ASSERT_EQ(soundingBefore, 1) << "the first step's note sounds";
    const size_t before = midi.size();
    // The first block after the restore is the pick-up, and it starts at sample 768, the value of
    // done here.
    const long pickUp = done;

    std::vector<uint8_t> bank = bankWithVolume(rig.processor->mainEngine(), 0.3f);
    ASSERT_TRUE(rig.controller->bankRoundTrip(false, bank));
    for (int k = 0; k < 60; ++k)
        block();
    ASSERT_GT(midi.size(), before);

    // At the pick-up: each sounding note ends once, before anything the new engine starts.
    size_t k = before;
    // Each leading note-off at the pick-up sample must end a sounding note. The loop stops at the
    // first note-on or at any later sample.
    for (; k < midi.size() && midi[k].sample == pickUp && !midi[k].on; ++k) {
        EXPECT_TRUE(sounding[midi[k].pitch]) << "note-off of " << midi[k].pitch;
        sounding[midi[k].pitch] = false;
    }
    for (int p = 0; p < 128; ++p)
        EXPECT_FALSE(sounding[p]) << "note " << p << " not ended at the pick-up";
    // From there on: one note-off per note-on, all at the same velocity.
    for (; k < midi.size(); ++k) {
        const Out& e = midi[k];
        EXPECT_NE(sounding[e.pitch], e.on)
            << (e.on ? "second note-on of " : "extra note-off of ") << e.pitch << " at " << e.sample;
        if (!e.on)
            EXPECT_EQ(e.velocity, static_cast<float>(kMidiOutNoteOffVelocity) / 127.f);
        sounding[e.pitch] = e.on;
    }
}

TEST_F(BankRestore, WhileInactiveSwapsAtOnce)
{
    // The rig is built inactive, so the restore swaps engines immediately and leaves nothing
    // pending.
    MessageRig rig(false);
    std::vector<uint8_t> bank = bankWithVolume(rig.processor->mainEngine(), 0.4f);
    ASSERT_TRUE(rig.controller->bankRoundTrip(false, bank));
    EXPECT_FALSE(rig.processor->hasPendingEngine());
    EXPECT_EQ(&rig.processor->renderedEngine(), &rig.processor->mainEngine());
    EXPECT_FLOAT_EQ(rig.processor->renderedEngine().getParameter(pid::Volume), 0.4f);
}

TEST_F(BankRestore, HeldKeysSurviveTheRestore)
{
    MessageRig rig;
    // Two keys are pressed in the first block so they are still held when the restore comes.
    rig.inputEvents->addNoteOn(0, 0, 48, 0.5f);
    rig.inputEvents->addNoteOn(0, 0, 55, 0.8f);
    rig.process(256);
    std::vector<uint8_t> bank = bankWithVolume(rig.processor->mainEngine(), 0.5f);
    ASSERT_TRUE(rig.controller->bankRoundTrip(false, bank));
    rig.process(256);
    SynthEngine& now = rig.processor->renderedEngine();
    // The int conversion rounds down: 0.5 * 127 = 63.5 gives 63, and 0.8 * 127 = 101.6 gives 101.
    EXPECT_EQ(now.monoVoice().heldVelocity(48), static_cast<int>(0.5f * 127));
    EXPECT_EQ(now.monoVoice().heldVelocity(55), static_cast<int>(0.8f * 127));
    EXPECT_LT(now.monoVoice().keyAge(48), now.monoVoice().keyAge(55)) << "re-sent in the order they were pressed";
}

TEST_F(BankRestore, DamagedBankLeavesTheEnginesAndTheHostAlone)
{
    MessageRig rig;
    SynthEngine* old = &rig.processor->mainEngine();
    std::vector<uint8_t> bank = bankWithVolume(*old, 0.2f);
    // Flipping one bit in the middle of the bank damages it.
    bank[bank.size() / 2] ^= 0x40;
    EXPECT_FALSE(rig.controller->bankRoundTrip(false, bank));
    EXPECT_EQ(restarts(rig), 0u);
    EXPECT_EQ(&rig.processor->mainEngine(), old);
    EXPECT_FALSE(rig.processor->hasPendingEngine());
    // A refused restore is still answered with a RestoredBankQ44M message, whose payload is four
    // zero bytes.
    ASSERT_TRUE(rig.tap->last("RestoredBankQ44M"));
    EXPECT_EQ(rig.tap->last("RestoredBankQ44M")->payload, (std::vector<uint8_t>{0, 0, 0, 0}));

    std::vector<uint8_t> empty;
    // An empty bank is refused as well.
    EXPECT_FALSE(rig.controller->bankRoundTrip(false, empty));
}

TEST_F(BankRestore, CaptureGivesTheProcessorsState)
{
    MessageRig rig;
    std::vector<uint8_t> captured;
    // With true, bankRoundTrip captures instead, filling captured with the main engine's state.
    ASSERT_TRUE(rig.controller->bankRoundTrip(true, captured));
    EXPECT_EQ(captured, rig.processor->mainEngine().writeState());
    // A captured state wrapped as a bank restores the same state.
    std::vector<uint8_t> bank = BankContainer::build(captured.data(), captured.size());
    // Wrapping the captured state in a bank and restoring it gives back the same bytes.
    ASSERT_TRUE(rig.controller->bankRoundTrip(false, bank));
    EXPECT_EQ(rig.processor->mainEngine().writeState(), captured);
}

} // namespace
} // namespace r7qx::test
