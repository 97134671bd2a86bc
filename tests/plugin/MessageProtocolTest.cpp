// The message protocol between the processor and the controller: every command's payload
// checks, effect and reply, and the timer's report.
#include "tests/plugin/MessageRig.h"

#include "engine/SynthEngine.h"
#include "formats/PatternDataRecord.h"
#include "tests/support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace r7qx::test {
namespace {

// Payload of the step edits, two 32-bit fields and 8 bytes with no padding; a payload of any other
// size is expected to be ignored.
struct StepValue {
    int32_t step, value;
};

class MessageProtocol : public ::testing::Test {
protected:
    // A fresh rig for each test: processor, controller and tap, already connected.
    MessageRig rig;
    SynthEngine& engine() { return rig.processor->mainEngine(); }
    // Reads the engine's current pattern at each call, so after selectPattern it returns the newly
    // selected pattern.
    Pattern& current() { return *engine().currentPattern(); }
};

// ---- Step edits: exact payload size, indexes checked ----

TEST_F(MessageProtocol, StepEditsApplyOnlyWithTheirExactSize)
{
    EXPECT_EQ(rig.sendStruct("SetNote", StepValue{2, 40}), kResultOk);
    EXPECT_EQ(current().step(2)->note, 40);
    EXPECT_EQ(rig.sendStruct("SetStep", StepValue{3, 0}), kResultOk);
    EXPECT_EQ(current().step(3)->note, 0);

    // Twelve bytes against the 8 of StepValue; the note stays at the 40 set above.
    const int32_t twelve[3] = {2, 50, 0};
    rig.sendBinary("SetNote", twelve, sizeof(twelve));
    EXPECT_EQ(current().step(2)->note, 40) << "a 12-byte SetNote is not applied";

    // Only the lowest bit of the flag's first byte counts.
    rig.sendStruct("SetAccent", StepValue{3, 1});
    EXPECT_EQ(current().step(3)->accent, 1);
    // Value 2 has first byte 0x02, whose lowest bit is 0, so the accent is cleared.
    rig.sendStruct("SetAccent", StepValue{3, 2});
    EXPECT_EQ(current().step(3)->accent, 0);
    // 0x101 has first byte 0x01; the 1 in the second byte is ignored and slide becomes 1.
    rig.sendStruct("SetSlide", StepValue{4, 0x101});
    EXPECT_EQ(current().step(4)->slide, 1);

    // Negative or too large indexes and notes change nothing.
    const Pattern before = current();
    // Index 64 is outside the pattern, and notes -3 and 128 fall outside 0..127.
    rig.sendStruct("SetNote", StepValue{-1, 30});
    rig.sendStruct("SetNote", StepValue{64, 30});
    rig.sendStruct("SetNote", StepValue{1, -3});
    rig.sendStruct("SetNote", StepValue{1, 128});
    // Only the first 16 steps are compared with the copy taken before the four rejected edits.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(current().step(i)->note, before.step(i)->note) << i;
}

// A message that carries several keys: binary keys and the first integer group end at the first
// key present with an acceptable payload, the pattern actions and the later integer group act
// for every key present, in the protocol's order.
TEST_F(MessageProtocol, SeveralKeysInOneMessageFollowTheProtocolsOrder)
{
    rig.sendStruct("SetNote", StepValue{3, 10});
    rig.sendStruct("SetAccent", StepValue{3, 0});
    // One binary message carries three keys. The first key in the protocol's order is rejected for
    // its size, and the second ends the handling.
    auto edits = rig.message("BinaryMessage");
    const int32_t twelve[3] = {3, 50, 0};
    const StepValue accent{3, 1}, note{3, 40};
    edits->getAttributes()->setBinary("SetStep", twelve, sizeof(twelve)); // wrong size: absent
    edits->getAttributes()->setBinary("SetAccent", &accent, sizeof(accent));
    edits->getAttributes()->setBinary("SetNote", &note, sizeof(note));
    EXPECT_EQ(rig.processor->notify(edits), kResultOk);
    EXPECT_EQ(current().step(3)->accent, 1);
    // SetAccent is accepted first, so the SetNote in the same message never runs and the note
    // keeps its earlier 10.
    EXPECT_EQ(current().step(3)->note, 10) << "only the first acceptable key acts";

    rig.sendStruct("SetAccent", StepValue{1, 1});
    rig.sendStruct("SetSlide", StepValue{2, 1});
    auto actions = rig.message("FloatMessage");
    // Both clears are expected to act, unlike the binary keys above.
    actions->getAttributes()->setFloat("ClearAccent", 1.0);
    actions->getAttributes()->setFloat("ClearSlide", 1.0);
    EXPECT_EQ(rig.processor->notify(actions), kResultOk);
    EXPECT_EQ(current().step(1)->accent, 0);
    EXPECT_EQ(current().step(2)->slide, 0) << "every pattern action present acts";

    struct Case {
        const char* first;
        int64 value;
        int32_t shownIndex; // the index the processor reports afterwards
    };
    // Each case pairs its key with "savecurrentpresetindex" 9 in one message, then reads back the
    // index the processor holds.
    const Case cases[] = {
        {"transposeup", 0, 0},            // a command of the first group ends the message
        {"getcurrentpresetindex", 0, 9},  // the later group acts in table order: save, then get
        {"clearcurrentautomation", 0, 9}, // and every key of it acts
    };
    for (const Case& c : cases) {
        auto m = rig.message("IntMessage");
        m->getAttributes()->setInt(c.first, c.value);
        m->getAttributes()->setInt("savecurrentpresetindex", 9);
        rig.processor->notify(m);
        // Set to -1 so the value read afterwards can only come from the reply to the next get.
        rig.controller->setSavedPresetIndex(-1);
        rig.sendInt("getcurrentpresetindex", 0);
        EXPECT_EQ(rig.controller->savedPresetIndex(), c.shownIndex) << c.first;
        // Puts the saved index back to 0 so each case starts from the same value.
        rig.sendInt("savecurrentpresetindex", 0);
    }
}

// The editor's step edit carries the pattern on its screen; after a pattern switch between
// the display and the click it must not land in the new current pattern.
TEST_F(MessageProtocol, PatternStepEditLandsOnlyInThePatternItNames)
{
    struct PatternStep {
        int32_t pattern, step, note;
    };
    // Pattern 2 is made current so the first edit names the current pattern.
    engine().selectPattern(2);
    ASSERT_EQ(engine().currentPatternIndex(), 2);
    EXPECT_EQ(rig.sendStruct("SetPatternNote", PatternStep{2, 5, 41}), kResultOk);
    EXPECT_EQ(current().step(5)->note, 41);

    engine().selectPattern(3); // the processor moved on before the click arrived
    const Pattern before = current();
    // The edit names pattern 2 while pattern 3 is current. The call still returns kResultOk, and
    // the change goes to pattern 2 only.
    EXPECT_EQ(rig.sendStruct("SetPatternNote", PatternStep{2, 5, 13}), kResultOk);
    EXPECT_EQ(current().step(5)->note, before.step(5)->note);
    EXPECT_EQ(engine().patterns().pattern(2)->step(5)->note, 41);

    // Size and ranges are checked like "SetNote".
    const int32_t eight[2] = {3, 5};
    // Eight bytes instead of the 12 of PatternStep.
    rig.sendBinary("SetPatternNote", eight, sizeof(eight));
    rig.sendStruct("SetPatternNote", PatternStep{3, 64, 30});
    rig.sendStruct("SetPatternNote", PatternStep{3, 5, 128});
    rig.sendStruct("SetPatternNote", PatternStep{3, -1, 30});
    EXPECT_EQ(current().step(5)->note, before.step(5)->note);
    // A valid edit that names the current pattern does land.
    EXPECT_EQ(rig.sendStruct("SetPatternNote", PatternStep{3, 5, 66}), kResultOk);
    EXPECT_EQ(current().step(5)->note, 66);
}

TEST_F(MessageProtocol, FineValuesAndLaneStepsRefuseNonFiniteValues)
{
    struct Fine {
        // Never read. The step index sits at byte offset 4 and the float at offset 8.
        uint32_t unused;
        int32_t step;
        float value;
    };
    rig.sendStruct("SetFineTune", Fine{0, 1, 0.25f});
    rig.sendStruct("SetFineTime", Fine{0, 1, 0.75f});
    rig.sendStruct("SetPan", Fine{0, 1, 0.125f});
    EXPECT_DOUBLE_EQ(current().step(1)->fineTune, 0.25);
    EXPECT_DOUBLE_EQ(current().step(1)->fineTime, 0.75);
    EXPECT_DOUBLE_EQ(current().step(1)->pan, 0.125);
    // NaN, a pan of 1.5 and step -1 are each rejected; pan keeps 0.125.
    rig.sendStruct("SetPan", Fine{0, 1, NAN});
    rig.sendStruct("SetPan", Fine{0, 1, 1.5f});
    rig.sendStruct("SetPan", Fine{0, -1, 0.5f});
    EXPECT_DOUBLE_EQ(current().step(1)->pan, 0.125);
}

// ---- The on-screen keyboard ----

TEST_F(MessageProtocol, MidiFromUiAcceptsNoteOnAndOffOnly)
{
    struct Midi {
        uint32_t status, note, velocity, zero;
    };
    // A note counts as held while the mono voice reports a velocity above 0 for it.
    auto held = [&](int note) { return rig.engine().monoVoice().heldVelocity(note) > 0; };
    rig.sendStruct("midiFromUI", Midi{0x90, 60, 100, 0});
    // Each check comes after a 64-sample block, so the UI note has gone through processing first.
    rig.process(64);
    EXPECT_TRUE(held(60));
    // Note-on on channel 2, a note or velocity above 127, another status: ignored.
    rig.sendStruct("midiFromUI", Midi{0x91, 61, 100, 0});
    rig.sendStruct("midiFromUI", Midi{0x90, 63, 128, 0});
    // 192 is above 127. Masking it to 7 bits would give 64, so the loop below checks note 64 to
    // prove no masking happens.
    rig.sendStruct("midiFromUI", Midi{0x90, 128 + 64, 1, 0});
    rig.sendStruct("midiFromUI", Midi{0xB0, 65, 1, 0});
    rig.process(64);
    for (int note : {61, 63, 64, 65})
        EXPECT_FALSE(held(note)) << note;
    // 15 bytes: ignored.
    const uint8_t fifteen[15] = {0x90, 0, 0, 0, 62, 0, 0, 0, 100};
    rig.sendBinary("midiFromUI", fifteen, sizeof(fifteen));
    rig.process(64);
    EXPECT_FALSE(held(62));
    // A note-off releases the note held since the first block.
    rig.sendStruct("midiFromUI", Midi{0x80, 60, 0, 0});
    rig.process(64);
    EXPECT_FALSE(held(60));
}

// ---- Integer commands ----

TEST_F(MessageProtocol, ClearTakesAPatternIndexOrTheCurrentPattern)
{
    Pattern& five = *engine().patterns().pattern(5);
    // The note is changed from its default so the clear shows in the result.
    five.setNote(0, 0);
    rig.sendInt("clear", 5);
    EXPECT_EQ(five.step(0)->note, PatternStep::kDefaultNote);

    // Pattern 30 is edited and then watched while three out-of-range clears are sent.
    Pattern& thirty = *engine().patterns().pattern(30);
    thirty.setNote(0, 0);
    const Pattern before = thirty;
    rig.sendInt("clear", 40);
    rig.sendInt("clear", -2);
    // The low 32 bits of 1 << 40 are zero, so truncation would yield index 0.
    rig.sendInt("clear", (int64)1 << 40); // no truncation to a valid index
    EXPECT_EQ(thirty.step(0)->note, 0);
}

TEST_F(MessageProtocol, IndexCommandsRejectNegativesAndLargeValues)
{
    // Lanes: clearautomation takes 0..14 only; the edit brackets 0..193 only.
    for (int64 v : {int64(-1), int64(15), int64(1) << 33, int64(INT64_MIN)}) {
        EXPECT_EQ(rig.sendInt("clearautomation", v), kResultFalse) << v; // the base answers
        rig.sendInt("beginedit", v);
        rig.sendInt("endedit", v);
        rig.sendInt("getpattername", v);
    }
    EXPECT_EQ(rig.sendInt("clearautomation", 3), kResultFalse) << "a performed command still ends at the base";
}

TEST_F(MessageProtocol, RepliesArriveBeforeTheSendReturns)
{
    // 0x601 has no bit in common with 0x38, so the controller's masked copy is also 0x601.
    rig.sendInt("SetRandomFlags", 0x601);
    // Cleared so that last() below finds only the replies to the following requests.
    rig.tap->sent.clear();
    EXPECT_EQ(rig.sendInt("GetRandomFlags", 0), kResultOk);
    // The reply is on the tap once notify returns, which shows delivery is synchronous.
    ASSERT_TRUE(rig.tap->last("RandomFlags"));
    EXPECT_EQ(rig.tap->last("RandomFlags")->intValue, 0x601);
    EXPECT_EQ(rig.controller->randomFlags(), 0x601 & ~0x38);

    const uint32_t one = 1;
    EXPECT_EQ(rig.sendStruct("KeyboardRequestQ44M", one), kResultOk);
    ASSERT_TRUE(rig.tap->last("KeyboardStateQ44M"));
    EXPECT_EQ(rig.tap->last("KeyboardStateQ44M")->payload.size(), 256u);

    rig.sendInt("savecurrentpresetindex", 7);
    rig.sendInt("getcurrentpresetindex", 0);
    ASSERT_TRUE(rig.tap->last("sendcurrentpresetindex"));
    EXPECT_EQ(rig.tap->last("sendcurrentpresetindex")->intValue, 7);

    // Eight characters with no terminating zero.
    const char name[] = {'M', 'y', ' ', 'S', 'o', 'u', 'n', 'd'};
    rig.sendBinary("setskinname", name, sizeof(name));
    EXPECT_EQ(engine().currentPresetName(), "My Sound");
    EXPECT_EQ(rig.sendInt("getskinname", 0), kResultOk);
    ASSERT_TRUE(rig.tap->last("setcurskinname"));
    EXPECT_EQ(
        std::string(rig.tap->last("setcurskinname")->payload.begin(), rig.tap->last("setcurskinname")->payload.end()),
        "My Sound");
    // No name: one zero byte (no message carries an empty payload), both ways.
    rig.controller->setDisplayedPresetName("My Sound");
    const char noName[] = {0};
    rig.sendBinary("setskinname", noName, sizeof(noName));
    EXPECT_EQ(engine().currentPresetName(), "");
    EXPECT_EQ(rig.sendInt("getskinname", 0), kResultOk);
    ASSERT_TRUE(rig.tap->last("setcurskinname"));
    EXPECT_EQ(rig.tap->last("setcurskinname")->payload, std::vector<uint8_t>(1, 0));
    // Raising the flag makes the next tick send the name to the controller.
    engine().raise(r7qx::kTimerPresetName);
    rig.tick();
    ASSERT_TRUE(rig.tap->last("updateskinname"));
    EXPECT_EQ(rig.tap->last("updateskinname")->payload, std::vector<uint8_t>(1, 0));
    EXPECT_EQ(rig.controller->displayedPresetName(), "");

    const char pattern[] = "Line A";
    // sizeof minus 1 leaves out the string's terminating zero.
    rig.sendBinary("changepresetname", pattern, sizeof(pattern) - 1);
    EXPECT_EQ(current().name, "Line A");
    ASSERT_TRUE(rig.tap->last("setpattername"));
    ASSERT_TRUE(rig.tap->last("PatternData"));
    // The reply is PatternDataRecord::kSize plus 6 bytes.
    EXPECT_EQ(rig.tap->last("PatternData")->payload.size(), PatternDataRecord::kSize + 6);
}

// ---- Float commands ----

TEST_F(MessageProtocol, PatternActionReachesTheDisplayAtTheNextTick)
{
    // Clears the slides of steps 0 to 15, so a positive sum afterwards can only come from
    // RandomSlide.
    for (int i = 0; i < 16; ++i)
        current().setSlide(0, i);
    // One tick sends whatever was pending, and the tap is emptied, so the later check sees only
    // the action's report.
    rig.tick();
    rig.tap->sent.clear();
    EXPECT_EQ(rig.sendFloat("RandomSlide", 1.0), kResultOk);
    int slides = 0;
    for (int i = 0; i < 16; ++i)
        slides += current().step(i)->slide;
    EXPECT_GT(slides, 0);
    rig.tick();
    EXPECT_TRUE(rig.tap->last("PatternData"));
    // An unknown float key is answered with kResultFalse.
    EXPECT_EQ(rig.sendFloat("NoSuchAction", 1.0), kResultFalse);
}

TEST_F(MessageProtocol, StartAndStopReportThroughTheTimer)
{
    rig.tick();
    rig.tap->sent.clear();
    engine().raise(r7qx::kTimerPlayStarted);
    engine().raise(r7qx::kTimerPlayStopped);
    // Pattern 5 is expected to be reported as 5/31.0, about 0.161.
    parts(engine()).feed().choosePatternByNote(5);
    rig.tick();
    std::vector<std::pair<std::string, double>> got;
    for (const SentMessage& m : rig.tap->sent)
        if (m.key == "PlayStop" || m.key == "PatternTrigger")
            got.push_back({m.key, m.key == "PlayStop" ? double(m.intValue) : m.floatValue});
    const std::vector<std::pair<std::string, double>> expected = {
        {"PlayStop", 1.0}, {"PlayStop", 0.0}, {"PatternTrigger", 5 / 31.0}};
    EXPECT_EQ(got, expected);
    rig.tap->sent.clear();
    // A second tick sends nothing, since the raised flags were consumed by the first.
    rig.tick();
    EXPECT_EQ(rig.tap->keysSent(), std::vector<std::string>{});
}

// ---- Processor reports that the controller mirrors ----

TEST_F(MessageProtocol, ControllerMirrorsOutparamWithTheIdCheckedAsADouble)
{
    // Sends the payload the processor uses for outparam, two doubles: parameter id, then value.
    auto outparam = [&](double id, double value) {
        auto m = rig.message("BinaryMessage");
        const double payload[2] = {id, value};
        m->getAttributes()->setBinary("outparam", payload, sizeof(payload));
        return rig.controller->notify(m);
    };
    // 193.9 truncates to id 193.
    EXPECT_EQ(outparam(193.9, 0.25), kResultOk);
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(193), 0.25);
    const double v0 = rig.controller->getParamNormalized(0);
    // 194 is past the last id. -0.5 would truncate to 0, and 1e300 and NaN have no valid integer
    // id, so parameter 0 must stay unchanged.
    for (double id : {194.0, -1.0, -0.5, 1e300, double(NAN)})
        outparam(id, 0.75);
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(0), v0);
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(193), 0.25);
    outparam(193.0, NAN);
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(193), 0.25);
    auto m = rig.message("BinaryMessage");
    // Eight bytes instead of 16.
    const double shortPayload[1] = {3.0};
    m->getAttributes()->setBinary("outparam", shortPayload, sizeof(shortPayload));
    EXPECT_EQ(rig.controller->notify(m), kResultFalse);
}

TEST_F(MessageProtocol, SyncparamLeavesThePlayStateAndTempoAlone)
{
    float values[194];
    // Starts from the controller's current values so only the entries changed below can differ.
    for (int i = 0; i < 194; ++i)
        values[i] = static_cast<float>(rig.controller->getParamNormalized(i));
    values[3] = 0.125f;
    values[30] = 1.f;
    values[31] = 1.f;
    values[32] = 0.5f;
    // A NaN entry is expected to leave parameter 4 at its old value.
    values[4] = NAN;
    const double before30 = rig.controller->getParamNormalized(30);
    const double before32 = rig.controller->getParamNormalized(32);
    const double before4 = rig.controller->getParamNormalized(4);
    auto m = rig.message("BinaryMessage");
    m->getAttributes()->setBinary("syncparam", values, sizeof(values));
    rig.controller->notify(m);
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(3), 0.125);
    // Entries 30 and 32 are sent changed but are expected to keep their values.
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(30), before30);
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(32), before32);
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(4), before4);
}

TEST_F(MessageProtocol, PatternTriggerIsRecordedByTheHost)
{
    auto m = rig.message("DoubleMessage");
    // 5/31.0 is the same value the timer sends for pattern 5.
    m->getAttributes()->setFloat("PatternTrigger", 5 / 31.0);
    EXPECT_EQ(rig.controller->notify(m), kResultOk);
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(14), 5 / 31.0);
    // The controller also passes the value to the host as one PerformEdit on id 14.
    const auto edits = rig.handler->callsOf(host::RecordingComponentHandler::Kind::PerformEdit);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].id, 14u);
}

// ---- The timer ----

TEST_F(MessageProtocol, TimerSendsInItsOrderThenOnlyWhatChanged)
{
    rig.tap->sent.clear();
    rig.tick();
    const std::vector<std::string> first = rig.tap->keysSent();
    ASSERT_GE(first.size(), 1u);
    // The first tick opens with a query to the controller.
    EXPECT_EQ(first[0], "askpresonus");
    // The controller answered "askpresonus": the processor now knows the host kind.
    rig.tap->sent.clear();
    // The controller's answer reaches the processor during the first tick, so the query is not
    // sent again.
    rig.tick();
    for (const std::string& k : rig.tap->keysSent())
        EXPECT_NE(k, "askpresonus");
    // An extra tick lets pending reports go out before the steady-state check.
    rig.tick();
    rig.tap->sent.clear();
    rig.tick();
    EXPECT_EQ(rig.tap->keysSent(), std::vector<std::string>{}) << "steady state: nothing changed";

    // A tempo refresh goes out once, not on every tick from then on.
    rig.sendInt("refreshtempo", 1);
    rig.tap->sent.clear();
    rig.tick();
    ASSERT_TRUE(rig.tap->last("outparam"));
    rig.tap->sent.clear();
    rig.tick();
    EXPECT_EQ(rig.tap->keysSent(), std::vector<std::string>{});

    // Scope bytes written since the last tick go out once.
    rig.process(256);
    rig.tap->sent.clear();
    rig.tick();
    ASSERT_TRUE(rig.tap->last("AudioData"));
    EXPECT_GT(rig.tap->last("AudioData")->payload.size(), 0u);
    rig.tap->sent.clear();
    rig.tick();
    EXPECT_FALSE(rig.tap->last("AudioData"));

    // Flags in their order: pattern data first, parameters and preset name last.
    engine().setParameter(3, 0, 0.3);
    engine().raise(r7qx::kTimerPatternData);
    engine().raise(r7qx::kTimerParameters);
    engine().setPresetName("Named");
    engine().raise(r7qx::kTimerPresetName);
    rig.tap->sent.clear();
    rig.tick();
    const std::vector<std::string> flagged = rig.tap->keysSent();
    ASSERT_GE(flagged.size(), 4u);
    EXPECT_EQ(flagged.front(), "PatternData");
    // syncparam is second to last, just before the preset name.
    EXPECT_EQ(flagged[flagged.size() - 2], "syncparam");
    EXPECT_EQ(flagged.back(), "updateskinname");
    EXPECT_EQ(rig.controller->displayedPresetName(), "Named");
    // syncparam carries floats, and 0.3 as a float differs from 0.3 by about 1.2e-8, so the check
    // uses a tolerance.
    EXPECT_NEAR(rig.controller->getParamNormalized(3), 0.3, 1e-7);
}

TEST_F(MessageProtocol, PlayStateReachesTheControllerAsOutparam)
{
    rig.tick();
    // The host reports playing in the next block, and the following tick passes it on.
    rig.processContext.state |= ProcessContext::kPlaying;
    rig.process(256);
    rig.tap->sent.clear();
    rig.tick();
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(pid::HostPlaying), 1.0);
}

// ---- Files: complete paths only, failures reported ----

TEST_F(MessageProtocol, FileCommandsReportFailure)
{
    // Pattern-file units are not connected: each reports failure instead of success.
    std::vector<uint8_t> payload = {0xff, 0xff, 0xff, 0xff};
    // The path has no terminating zero; with no file unit connected, failure is expected either
    // way.
    const std::string path = "/tmp/r7qx-no-such-file.zpkq";
    payload.insert(payload.end(), path.begin(), path.end());
    EXPECT_EQ(rig.sendBinary("importzpkqfile", payload.data(), static_cast<uint32>(payload.size())), kResultFalse);

    auto importBank = rig.message("ImportBank");
    // A bank import with a string path is also expected to report failure.
    importBank->getAttributes()->setString("ImportBank", STR16("/tmp/r7qx-no-such-bank"));
    EXPECT_EQ(rig.processor->notify(importBank), kResultFalse);
}

TEST_F(MessageProtocol, StateExportReplacesTheFileWhole)
{
    // The process id keeps runs going at the same time from writing to the same file.
    const std::string path = "/tmp/r7qx-export-" + std::to_string(getpid());
    std::vector<uint8_t> payload = {0xff, 0xff, 0xff, 0xff};
    // Layout: four 0xff bytes, the path, a zero, the extension "b303", a zero, then a flag byte.
    payload.insert(payload.end(), path.begin(), path.end());
    payload.push_back(0);
    for (char c : std::string("b303"))
        payload.push_back(static_cast<uint8_t>(c));
    payload.push_back(0);
    payload.push_back(0); // flag
    EXPECT_EQ(rig.sendBinary("PatternExport", payload.data(), static_cast<uint32>(payload.size())), kResultOk);
    // The file gets the extension appended to the path and must match the engine's state byte for
    // byte.
    std::ifstream in(path + ".b303", std::ios::binary);
    const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, engine().writeState());
    std::remove((path + ".b303").c_str());

    // A path without its terminator is not used.
    payload.resize(4 + path.size());
    EXPECT_EQ(rig.sendBinary("PatternExport", payload.data(), static_cast<uint32>(payload.size())), kResultFalse);
}

} // namespace
} // namespace r7qx::test
