#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The instrument's parameter vocabulary: one row per normalized parameter slot.
// The engine takes its construction values from it, the controller registers
// from it, the state reader takes defaults from it. Constant data, no host types.

namespace r7qx {

using ParamId = int32_t;
constexpr int kNumParams = 194;

// Ids the engine code names directly.
namespace pid {
// clang-format off
enum : ParamId {
    Volume = 0, Waveform = 1, Tuning = 2, CutOff = 3, Resonance = 4, EnvMod = 5, Decay = 6, Accent = 7,
    Gate = 8, Groove = 9, NbStep = 10, PatternSync = 11, SlideTime = 12, Unused13 = 13, PatternTrigger = 14,
    Delay = 15, DelaySync = 16, DelayPingPong = 17, DelayTime = 18, DelayVolume = 19, DelayFeedback = 20,
    DelayTune = 21, Disto = 22, DistoSelect = 23, DistoParam1 = 24, DistoParam2 = 25, SyncType = 26,
    InternalTempo = 27, RecordPattern = 28, RandomCustom = 29, HostPlaying = 30, InternalPlaying = 31,
    HostTempo = 32, PitchBend = 33, Legacy = 34, VelocityThreshold = 35, MidiOutTranspose = 36,
    VelocityAccent = 37, VelocityNoAccent = 38, CutoffRaise = 39, MidiAssign = 40, PitchbendRange = 41,
    SubOscVol = 42, SubOscWav = 43, Unused44 = 44, Waveform2 = 45, NoteParamSeq = 46, SeqParamSelect = 47,
    SeqParamSpeed = 48, Step = 49, StepLast = 80, Recall = 81, AutoPrmSeq = 82, SeqParamLength = 83,
    SeqSpeedSelect = 84, EditFx = 85, FxTabSelect = 86, ScopeWaveform = 87, ReversePattern = 88,
    SmoothSeqCutoff = 89, RetrigOsc = 90, NoMidiTrig = 91, RndScale = 92, RndRange = 93, RndRoot = 94,
    RndSlideProb = 95, RndAccentProb = 96, RndEmptyProb = 97, RndWavePool = 98, MultiParamPattern = 99,
    MultiSeqPattern = 100, Fx1Id = 101, Fx2Id = 102, Fx3Id = 103, Fx1Bypass = 104, Fx2Bypass = 105,
    Fx3Bypass = 106, Rev3Dry = 107, Rev3HiCut = 111, Rev2Dry = 112, Rev2Filt = 115, Rev1Dry = 116,
    Rev1Wet = 117, Rev1Size = 118, Rev1Filt = 119, ChorusLevel = 120, ChorusSpread = 124, FuzzEqFirst = 125,
    FuzzEqLast = 128, FlangDryWet = 129, FlangFeedback = 133, SettingsTabSelect = 134, DcOffsetSub = 135,
    EnvIAttack = 136, EnvIDecay = 137, EnvIMode = 138, EnvIIAttack = 139, EnvIIDecay = 140, EnvIIMode = 141,
    EnvTrigger = 142, VcoRange = 143, VcoWave = 144, AudioSource = 145, LfoRate = 146, LfoWave = 147,
    LfoPitch = 148, LfoFilter = 149, DelayVibrato = 150, EnvPitch = 151, PitchEnv = 152, VcaGain = 153,
    VcaMode = 154, HpfCutoff = 155, Portamento = 156, PortaMode = 157, VcfModSrc = 158, VcfFmDepth = 159,
    ExpressionCv = 160, VcfModel = 161, Power = 162, Fx1Type = 163, Fx2Type = 172, Fx3Type = 181,
    SubOctaveLegacy = 190, RandomAssign = 191, SubOctave = 192, SubPostFilter = 193,
};
// clang-format on
} // namespace pid

enum class ParamKind : uint8_t {
    Plain,        // continuous (stepCount 0) or stepped
    List,         // item texts; stepCount = items - 1
    Range,        // plain range with a plain default
    Unregistered, // a slot the engine and stored forms carry but no host sees
};

// Host flag bits; the values are those of the host interface's parameter flags.
enum ParamFlag : uint32_t {
    kFlagCanAutomate = 1u << 0,
    kFlagReadOnly = 1u << 1,
    kFlagList = 1u << 3,
    kFlagHidden = 1u << 4,
};

// Host-dependent registration rules.
enum ParamHostRule : uint32_t {
    kRuleNone = 0,
    kRulePresonusAutomatable = 1u << 0,     // automatable, writable and visible in PreSonus hosts
    kRuleAbletonReadOnlyHidden = 1u << 1,   // read-only and hidden in Ableton hosts
    kRulePresonusOnly = 1u << 2,            // registered only in PreSonus hosts
    kRulePresonusLateRegistration = 1u << 3 // in PreSonus hosts registered with the PreSonus-only block
};

// What each id is to the store, the render, the stored forms and the controller. One bit per
// question that code asks of an id.
enum ParamPolicy : uint32_t {
    kPolicyPerPattern = 1u << 0,     // kept in each pattern's own snapshot; otherwise shared by all patterns
    kPolicyDeclick = 1u << 1,        // a change between two blocks starts the parameter-change declick
    kPolicyFromState = 1u << 2,      // a stored state sets it (never recording, the randomise action, the
                                     // play state, the tempo, pitch bend or "MIDI Assign")
    kPolicySoundList = 1u << 3,      // a sound list may set it: the sound itself, never transport, pattern
                                     // or editor state
    kPolicyHostWrites = 1u << 4,     // a host's parameter change of it is taken (hostMayWrite)
    kPolicyControllerSync = 1u << 5, // the controller takes it from the processor's full value sync; the
                                     // values the processor computes come only as single reports
};

// The unit an id belongs to: the object whose behaviour the value drives.
enum class ParamUnit : uint8_t {
    None,        // a slot nothing reads
    Output,      // the output volume
    Voice,       // oscillators, filter, envelopes, LFO, amplifier, sub-oscillator, wavetable
    NoteIntake,  // MIDI note input and output: pitch bend, velocities, transposes, controller assignment
    Sequencer,   // clock, pattern selection, play mode, recording, steps' timing
    Lanes,       // the parameter step lanes
    Randomiser,  // the randomise action and its settings
    Transport,   // the play state and tempo the processor computes and reports
    MainDelay,   // the tempo delay of the first rack slot
    Distortion,  // the distortion stage
    OlderSlot,   // the older effect slots' selection and bypass (slot 0..2) and the effect switch
    PrimeReverb, // the older slots' effects, by their own parameter index (slotIndex)
    SlotReverb,
    Freeverb,
    SlotChorus,
    FuzzEq,
    SlotFlanger,
    Rack,   // the effects rack: slot 0..2, slotIndex a FxRack::SlotParam
    Editor, // the editor's page and view selection
};

// "SyncType" values: "MIDI In" and "Arp", and the point from which a value means "Arp".
constexpr double kSyncTypeMidiInValue = 0.6666666666666666;
constexpr double kSyncTypeArpValue = 1.0;
constexpr double kSyncTypeArpFrom = 0.8333333333333334;

// The store's rule for a value that comes in (the engine's setParameter, the controller's
// setParamNormalized, the values a stored state applies).
enum class ParamNormalise : uint8_t {
    Unit,     // kept as given
    Zero,     // always stored as 0: the switch acts on the change and falls back
    PlayMode, // "SyncType": "MIDI In" (2/3) below 5/6, "Arp" (1) from there
};

struct ParamInfo {
    ParamId id;
    const char* title;
    ParamKind kind;
    int32_t stepCount; // 0 continuous; n gives the values k / n
    const char* units; // "" when none
    // The default the host is told, the controller's value right after registration and the
    // engine's construction value are one value, so a fresh instance, a host's "reset to default"
    // and the engine agree. Hosts store the values themselves, never relative to the default.
    double defaultValue;      // normalized default reported to the host
    double initialValue;      // value right after registration
    uint32_t flags;           // ParamFlag bits
    const char* const* items; // list items, nullptr when none
    int32_t itemCount;
    double plainMin, plainMax, plainDefault; // Range kind only
    int32_t midiController;                  // fixed CC while "MIDI Assign" is on, -1 none
    uint32_t hostRules;                      // ParamHostRule bits
    const char* presonusTitle;               // title used in PreSonus hosts, nullptr when the same
    double engineStart;                      // the engine's construction value
    uint32_t policy;                         // ParamPolicy bits
    ParamUnit unit;
    int8_t slot;      // the slot of the older slots or the rack, 0..2; -1 none
    int8_t slotIndex; // the index within the slot or the unit's own parameter index; -1 none
    ParamNormalise normalise;
};

namespace detail {
extern const ParamInfo kParamRows[kNumParams];
// The policy column packed per id (made from the rows at compile time): the render asks it of
// every id each block, and these few cache lines stay warm.
extern const std::array<uint8_t, kNumParams> kParamPolicyBits;
} // namespace detail

// The ids with one policy, in id order (made from the rows at compile time): for per-block
// work over those ids alone.
struct ParamIdList {
    std::array<ParamId, kNumParams> ids;
    int count;
};
extern const ParamIdList kDeclickParamIds;

// Rows indexed by id: paramTable()[id].id == id for every id 0 .. kNumParams - 1.
inline const ParamInfo* paramTable()
{
    return detail::kParamRows;
}
// nullptr outside 0 .. kNumParams - 1. Inline: the render asks it of every id each block.
inline const ParamInfo* paramInfo(ParamId id)
{
    if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(kNumParams))
        return nullptr;
    return &detail::kParamRows[id];
}

// Ids 136 .. 193 form the definition block that is registered first, in row order,
// and from which older states take missing defaults.
constexpr ParamId kDefinitionFirstId = 136;
constexpr int kDefinitionRowCount = 58;
const ParamInfo* paramDefinitionTable(); // kDefinitionRowCount rows

// Ids 0..135 in the order the controller registers them one by one
// (13, 44 and 48 never appear; 49 is left out in PreSonus hosts).
constexpr int kIndividualOrderCount = 102;
extern const ParamId kIndividualRegistrationOrder[kIndividualOrderCount];
// The PreSonus-only block, registered after the others in PreSonus hosts.
constexpr int kPresonusBlockCount = 33;
extern const ParamId kPresonusRegistrationBlock[kPresonusBlockCount];

enum class HostKind { Other, Presonus, Ableton };

// The ids a host of the given kind sees, in registration order. Returns the count
// (at most kNumParams).
int registrationOrder(HostKind host, ParamId* out, int capacity);
// Flags after the host rules.
uint32_t effectiveFlags(const ParamInfo& info, HostKind host);
const char* effectiveTitle(const ParamInfo& info, HostKind host);
// Whether a host's parameter change of the id is taken. Not for the unregistered slots,
// "RandomCustom" (read-only and hidden everywhere; its actions are the plug-in's own and run on
// the main thread) and the values the processor computes and reports ("HostPlaying",
// "InternalPlaying", "HostTempo"): those reach the engine only from the plug-in's own code.
bool hostMayWrite(ParamId id);

// Policy questions; false for an id outside 0 .. kNumParams - 1.
inline bool hasParamPolicy(ParamId id, uint32_t bits)
{
    if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(kNumParams))
        return false;
    return (detail::kParamPolicyBits[id] & bits) == bits;
}
inline bool isPerPatternParam(ParamId id)
{
    return hasParamPolicy(id, kPolicyPerPattern);
}
inline bool isDeclickParam(ParamId id)
{
    return hasParamPolicy(id, kPolicyDeclick);
}
inline bool isStateParam(ParamId id)
{
    return hasParamPolicy(id, kPolicyFromState);
}
inline bool isSoundListParam(ParamId id)
{
    return hasParamPolicy(id, kPolicySoundList);
}
inline bool isControllerSyncParam(ParamId id)
{
    return hasParamPolicy(id, kPolicyControllerSync);
}
// Whether the id drives one of the older slots' effects (applied through the slots).
bool isOlderSlotEffectUnit(ParamUnit unit);
// The id of a slot's parameter (the unit's slot and slotIndex columns), -1 none.
ParamId slotParamId(ParamUnit unit, int slot, int slotIndex);
// The value the store keeps for an incoming value (the normalise column).
double normalisedValue(ParamId id, double value);

// Ids the store sets together: a write of `id` also sets linkedParam(id) (-1 none) to
// linkedParamValue(id, v), v being the stored value of `id`. "Decay" and "ENV II Decay" are one
// control; the legacy three-position "SUB Octave Legacy" lands on positions 2 to 4 of "SUB Octave".
ParamId linkedParam(ParamId id);
double linkedParamValue(ParamId id, double value);

// MIDI controller assignment: the id a CC maps to while "MIDI Assign" is on, -1 none.
ParamId paramForMidiController(int controller);
constexpr ParamId kPitchBendParam = pid::PitchBend;

// The normalized value of list item / step k, clamped into the parameter's steps.
double stepValue(const ParamInfo& info, int k);

} // namespace r7qx
