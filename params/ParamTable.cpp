/*
 * Builds the plug-in's parameter table at compile time and answers host-facing queries from it.
 * Each row starts from a builder (plain, list, range, definition, unregistered) that fills every
 * ParamInfo field with base values. Chained Row setters then change single fields or policy bits.
 * From the finished table the file derives one packed byte of policy bits per id and the list of
 * declicked ids. The functions below look rows up by id, by slot position or by MIDI controller,
 * and vary registration order, flags and titles by HostKind through each row's hostRules bits.
 */
#include "params/ParamTable.h"

namespace r7qx {

namespace {

// One-letter aliases keep the rows short; rows combine them with |, so A | L is an automatable
// list.
constexpr uint32_t A = kFlagCanAutomate;
constexpr uint32_t R = kFlagReadOnly;
constexpr uint32_t L = kFlagList;
constexpr uint32_t H = kFlagHidden;

// Item arrays reach list() by reference, and it takes the item count from the array length, so
// adding an item also adds a step.
const char* const kWaveformItems[] = {"Saw", "Square"};
const char* const kPatternSyncItems[] = {"Free", "1 Step", "1 BEAT", "1 BAR", "AUTO"};
const char* const kDistoSelectItems[] = {"Overdrive",   "Clip Inferno", "Hot Valve", "Ultracrunch",
                                         "Bit Reducer", "TurboFuzz",    "RageClip",  "Brutal Bill"};
// Three "MIDI In" items so that the stored 2/3 and 1.0 land on "MIDI In" and "Arp".
const char* const kSyncTypeItems[] = {"MIDI In", "MIDI In", "MIDI In", "Arp"};
const char* const kSubOscWavItems[] = {"SIN", "SQUARE"};
const char* const kOffOnItems[] = {"OFF", "ON"};
// The same two words as kOffOnItems in the other order, so on rows using this array step 0 is ON.
const char* const kOnOffItems[] = {"ON", "OFF"};
const char* const kSeqParamSelectItems[] = {"VOLUME", "TUNE",     "CUTOFF",    "RES",       "MOD.ENV",
                                            "DECAY",  "ACCENT",   "GATE",      "SUBOSC",    "WAVEFORM",
                                            "DRIVE",  "DELAYVOL", "DELAYTIME", "DELAYFDBK", "SEQSPEED"};
// Seven items give 6 steps, so row 84's default 0.5 is step 3, "X 1".
const char* const kSeqSpeedItems[] = {"/ 4", "/ 2", "/ 1/T", "X 1", "X 1/T", "X 2", "X4"};
// Three items give 2 steps, so row 87's default 0.5 is step 1, "SCOPE".
const char* const kScopeItems[] = {"WAVEFORM", "SCOPE", "SCOPE2"};

// clang-format off
// Row builders: each returns a complete row; the chained setters adjust one field.
constexpr uint32_t kRowPolicy = kPolicyPerPattern | kPolicyFromState | kPolicyHostWrites | kPolicyControllerSync;

// Row adds only constexpr copy-and-modify setters to ParamInfo. Each setter returns a changed copy
// and leaves *this alone, so a chain such as plain(...).cc(7).units("dB") stays a constant
// expression and yields one table entry.
struct Row : ParamInfo {
    constexpr Row cc(int32_t controller) const { Row r = *this; r.midiController = controller; return r; }
    // ParamInfo:: qualifies the field because the setter of the same name hides it inside Row;
    // presonusTitle and normalise do the same.
    constexpr Row units(const char* u) const { Row r = *this; r.ParamInfo::units = u; return r; }
    // Replaces the whole hostRules word rather than adding bits, so a second rules() call would
    // override the first.
    constexpr Row rules(uint32_t bits) const { Row r = *this; r.hostRules = bits; return r; }
    // The value a new engine starts from; the host is told it as the default and sees it first.
    constexpr Row start(double v) const
    {
        // All three start values are written, so a range row can start off the default its builder
        // derived. Row 10 computes (16 - 1) / 63 ≈ 0.238, and start(0.234375) replaces it.
        Row r = *this;
        r.defaultValue = v;
        r.initialValue = v;
        r.engineStart = v;
        return r;
    }
    constexpr Row presonusTitle(const char* t) const { Row r = *this; r.ParamInfo::presonusTitle = t; return r; }
    // Id policy: rows start per pattern, taken from states, host-writable and synced to the controller.
    constexpr Row shared() const { return without(kPolicyPerPattern); }
    // Neither declick() nor sound() is part of kRowPolicy, so rows carry these bits only when
    // asked. declick() also puts the id into kDeclickParamIds.
    constexpr Row declick() const { return with(kPolicyDeclick); }
    constexpr Row sound() const { return with(kPolicySoundList); }
    // Clears kPolicyFromState only; the other policy bits stay.
    constexpr Row notFromState() const { return without(kPolicyFromState); }
    // A value the processor computes and reports: no host writes it, the full sync leaves it out.
    constexpr Row reported() const { return without(kPolicyHostWrites | kPolicyControllerSync); }
    // An action of the plug-in's own: no host writes it.
    constexpr Row ownAction() const { return without(kPolicyHostWrites); }
    // The -1 defaults mean no slot or slot index. slotParamId matches all three values, so rows
    // left at -1 are found only by a query passing -1.
    constexpr Row in(ParamUnit u, int slotNumber = -1, int index = -1) const
    {
        Row r = *this;
        r.unit = u;
        // Narrowed to int8_t, so slot numbers and indexes must fit in -128..127.
        r.slot = static_cast<int8_t>(slotNumber);
        r.slotIndex = static_cast<int8_t>(index);
        return r;
    }
    constexpr Row normalise(ParamNormalise n) const { Row r = *this; r.ParamInfo::normalise = n; return r; }
    // with and without are the primitives behind the named policy setters and touch only policy.
    // Chains apply them left to right: row 30's shared().notFromState().reported() clears every
    // kRowPolicy bit.
    constexpr Row with(uint32_t bits) const { Row r = *this; r.policy |= bits; return r; }
    constexpr Row without(uint32_t bits) const { Row r = *this; r.policy &= ~bits; return r; }
};

// Base row for a plain value: steps is the step count (0 for continuous), and the default is also
// the initial value and the engine start. It has no items, no range, no MIDI controller (-1), no
// host rules, all of kRowPolicy, and no unit or slot.
constexpr Row plain(ParamId id, const char* title, int32_t steps, double def, uint32_t flags)
{
    // The initialiser is positional, so values must follow ParamInfo's member order. The three 0.0
    // values sit where range() puts lo, hi and plainDef.
    return Row{{id, title, ParamKind::Plain, steps, "", def, def, flags, nullptr, 0, 0.0, 0.0, 0.0, -1, kRuleNone,
                nullptr, def, kRowPolicy, ParamUnit::None, -1, -1, ParamNormalise::Unit}};
}

// N comes from the item array, giving N items and N - 1 steps. kPatternSyncItems has 5 items, so
// row 11 has 4 steps and its default 1.0 is the last item, "AUTO".
template <size_t N>
constexpr Row list(ParamId id, const char* title, const char* const (&items)[N], double def, uint32_t flags)
{
    return Row{{id, title, ParamKind::List, static_cast<int32_t>(N) - 1, "", def, def, flags, items,
                static_cast<int32_t>(N), 0.0, 0.0, 0.0, -1, kRuleNone, nullptr, def, kRowPolicy, ParamUnit::None, -1, -1,
                ParamNormalise::Unit}};
}

// The default is given in plain units and stored normalised to lo..hi, while plainDef keeps the
// plain figure. Row 27 spans 40..300 with 120, so its default is 80 / 260 ≈ 0.308.
constexpr Row range(ParamId id, const char* title, double lo, double hi, double plainDef, int32_t steps,
                    uint32_t flags)
{
    // hi must differ from lo, since the span is the divisor. Row 83, 1..16 with 16, comes out at
    // 1.0.
    const double def = (plainDef - lo) / (hi - lo);
    return Row{{id, title, ParamKind::Range, steps, "", def, def, flags, nullptr, 0, lo, hi, plainDef, -1,
                kRuleNone, nullptr, def, kRowPolicy, ParamUnit::None, -1, -1, ParamNormalise::Unit}};
}

// Rows of the definition block: plain, no units, automatable.
constexpr Row definition(ParamId id, const char* title, double def, int32_t steps)
{
    // registrationOrder registers the kDefinitionRowCount rows starting at kDefinitionFirstId
    // before all others, for every host.
    return plain(id, title, steps, def, A);
}

// A row must still fill this id, since rows are indexed by id. It gets ParamKind::Unregistered, an
// empty title and a zero default, and lacks kPolicyHostWrites, so hostMayWrite is false for it.
// Neither 13 nor 44 appears in the registration lists.
constexpr Row unregistered(ParamId id)
{
    return Row{{id, "", ParamKind::Unregistered, 0, "", 0.0, 0.0, 0u, nullptr, 0, 0.0, 0.0, 0.0, -1, kRuleNone,
                nullptr, 0.0, kRowPolicy & ~kPolicyHostWrites, ParamUnit::None, -1, -1, ParamNormalise::Unit}};
}

} // namespace

// Rows must stay in id order with no gaps. This file reads kParamTable[id] as the row of id, so
// each row's first argument has to equal its position. Rows without cc() keep midiController -1.
// Row 191's default 1 / 2047 with 2047 steps is exactly stepValue(row, 1).
constexpr ParamInfo detail::kParamRows[kNumParams] = {
    plain(0, "Volume", 0, 1.0, A).cc(7).units("dB").in(ParamUnit::Output).sound(),
    list(1, "Waveform", kWaveformItems, 0.0, A | L).cc(28).in(ParamUnit::Voice).sound(),
    plain(2, "Tuning", 0, 0.5, A).cc(20).in(ParamUnit::Voice).sound(),
    plain(3, "CutOff", 0, 0.7, A).cc(21).in(ParamUnit::Voice).sound(),
    plain(4, "Resonance", 0, 0.1, A).cc(22).in(ParamUnit::Voice).sound(),
    plain(5, "Env Mod", 0, 0.3, A).cc(23).in(ParamUnit::Voice).sound(),
    plain(6, "Decay", 0, 0.4, A).cc(24).in(ParamUnit::Voice).sound(),
    plain(7, "Accent", 0, 0.0, A).cc(25).in(ParamUnit::Voice).sound(),
    plain(8, "Gate", 0, 0.5, A).cc(26).in(ParamUnit::Sequencer).sound(),
    plain(9, "Groove", 0, 0.0, A).cc(27).in(ParamUnit::Sequencer).sound(),
    range(10, "Nb Step", 1.0, 64.0, 16.0, 63, A | L).units("steps").start(0.234375).in(ParamUnit::Sequencer),
    list(11, "Pattern Sync", kPatternSyncItems, 1.0, A).in(ParamUnit::Sequencer).shared(),
    plain(12, "Slide Time", 0, 0.0, A).units("ms").in(ParamUnit::Voice),
    unregistered(13),
    plain(14, "Pattern Trigger", 31, 0.0, A | L).rules(kRuleAbletonReadOnlyHidden).in(ParamUnit::Sequencer).shared(),
    plain(15, "Delay", 1, 0.0, R | H).cc(102).rules(kRulePresonusAutomatable)
        .in(ParamUnit::MainDelay).declick().sound(),
    plain(16, "Delay Sync", 1, 1.0, A).cc(108).in(ParamUnit::MainDelay).declick().sound(),
    plain(17, "Delay Ping Pong", 1, 0.0, A).cc(107).in(ParamUnit::MainDelay).declick().sound(),
    plain(18, "Delay Time", 0, 0.5, A).cc(104).in(ParamUnit::MainDelay).declick().sound(),
    plain(19, "Delay Volume", 0, 0.3, A).cc(103).in(ParamUnit::MainDelay).declick().sound(),
    plain(20, "Delay Feedback", 0, 0.3, A).cc(105).in(ParamUnit::MainDelay).declick().sound(),
    plain(21, "Delay Tune", 0, 0.5, A).cc(106).in(ParamUnit::MainDelay).declick().sound(),
    plain(22, "Disto", 1, 0.0, R | H).cc(29).rules(kRulePresonusAutomatable)
        .in(ParamUnit::Distortion).declick().sound(),
    list(23, "Disto Select", kDistoSelectItems, 0.0, A).in(ParamUnit::Distortion).declick().sound(),
    plain(24, "Disto Param1", 0, 0.0, A).cc(30).in(ParamUnit::Distortion).declick().sound(),
    plain(25, "Disto Param2", 0, 0.5, A).cc(31).in(ParamUnit::Distortion).declick().sound(),
    list(26, "SyncType", kSyncTypeItems, 2.0 / 3.0, R).rules(kRulePresonusAutomatable)
        .in(ParamUnit::Sequencer).shared().normalise(ParamNormalise::PlayMode),
    range(27, "Internal Tempo", 40.0, 300.0, 120.0, 260, A).in(ParamUnit::Sequencer).shared(),
    plain(28, "Record Pattern", 1, 0.0, A).in(ParamUnit::Sequencer).shared().notFromState(),
    plain(29, "RandomCustom", 5, 0.0, R | H).in(ParamUnit::Randomiser).shared().notFromState().ownAction(),
    plain(30, "HostPlaying", 1, 0.0, R | H).in(ParamUnit::Transport).shared().notFromState().reported(),
    plain(31, "InternalPlaying", 1, 0.0, R | H).in(ParamUnit::Transport).shared().notFromState().reported(),
    plain(32, "HostTempo", 0, 0.0, R | H).in(ParamUnit::Transport).shared().notFromState().reported(),
    plain(33, "PitchBend", 0, 0.5, R | H).in(ParamUnit::NoteIntake).shared().notFromState(),
    plain(34, "Legacy", 0, 0.0, R | H).rules(kRulePresonusAutomatable).in(ParamUnit::Sequencer),
    plain(35, "Velocity Threshold", 0, 0.6725, R | H).rules(kRulePresonusAutomatable)
        .in(ParamUnit::NoteIntake).shared(),
    plain(36, "Midi Out Transpose", 0, 0.5, R | H).rules(kRulePresonusAutomatable).in(ParamUnit::NoteIntake).shared(),
    plain(37, "Velocity Accent", 0, 1.0, R | H).rules(kRulePresonusAutomatable).in(ParamUnit::NoteIntake).shared(),
    plain(38, "Velocity No Accent", 0, 0.5, R | H).rules(kRulePresonusAutomatable).in(ParamUnit::NoteIntake).shared(),
    plain(39, "Cutoff Raise", 0, 1.0, R | H).rules(kRulePresonusAutomatable).in(ParamUnit::NoteIntake).shared(),
    plain(40, "MIDI Assign", 0, 0.0, R | H).rules(kRulePresonusAutomatable)
        .in(ParamUnit::NoteIntake).shared().notFromState(),
    plain(41, "Pitchbend Range", 0, 1.0, R | H).rules(kRulePresonusAutomatable).in(ParamUnit::NoteIntake).shared(),
    plain(42, "SubOsc Vol", 0, 0.0, A).in(ParamUnit::Voice).sound(),
    list(43, "SubOsc Wav", kSubOscWavItems, 0.0, L | H).in(ParamUnit::Voice),
    unregistered(44),
    plain(45, "Waveform2", 0, 0.0, A).in(ParamUnit::Voice),
    list(46, "Note/Param Seq", kOffOnItems, 0.0, A).in(ParamUnit::Lanes).shared(),
    list(47, "SeqParam Select", kSeqParamSelectItems, 0.0, R | H).rules(kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(48, "SeqParam Speed", 0, 1.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(49, "step", 0, 0.0, R | H).rules(kRulePresonusAutomatable | kRulePresonusLateRegistration).presonusTitle("step1")
        .in(ParamUnit::Lanes).shared(),
    plain(50, "step2", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(51, "step3", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(52, "step4", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(53, "step5", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(54, "step6", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(55, "step7", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(56, "step8", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(57, "step9", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(58, "step10", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(59, "step11", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(60, "step12", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(61, "step13", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(62, "step14", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(63, "step15", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(64, "step16", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(65, "step17", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(66, "step18", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(67, "step19", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(68, "step20", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(69, "step21", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(70, "step22", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(71, "step23", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(72, "step24", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(73, "step25", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(74, "step26", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(75, "step27", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(76, "step28", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(77, "step29", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(78, "step30", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(79, "step31", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    plain(80, "step32", 0, 0.0, R | H).rules(kRulePresonusOnly | kRulePresonusAutomatable)
        .in(ParamUnit::Lanes).shared(),
    list(81, "recall", kOnOffItems, 0.0, L | H).rules(kRulePresonusAutomatable).in(ParamUnit::Lanes).shared(),
    list(82, "autoprmseq", kOffOnItems, 1.0, L | H).in(ParamUnit::Lanes).shared(),
    range(83, "SeqParamLength", 1.0, 16.0, 16.0, 15, A | L).units("steps").in(ParamUnit::Lanes).shared(),
    list(84, "SeqSpeed Select", kSeqSpeedItems, 0.5, A).in(ParamUnit::Sequencer),
    plain(85, "EditFX", 0, 0.0, H).in(ParamUnit::Editor).shared(),
    plain(86, "FxTabSelect", 0, 0.0, H).rules(kRulePresonusAutomatable).in(ParamUnit::Editor).shared(),
    list(87, "Scope/Waveform", kScopeItems, 0.5, H).in(ParamUnit::Editor).shared(),
    list(88, "reversepattern", kOffOnItems, 0.0, A | L).in(ParamUnit::Sequencer),
    plain(89, "smoothseqcutoff", 0, 0.0, H).in(ParamUnit::Lanes),
    list(90, "Retrig Osc", kOffOnItems, 0.0, A | L).in(ParamUnit::Voice),
    list(91, "No Midi trig", kOffOnItems, 0.0, R | H).in(ParamUnit::NoteIntake).shared(),
    plain(92, "rnd scale", 0, 0.0, A).in(ParamUnit::Randomiser).shared(),
    plain(93, "rnd range", 0, 0.5, A).in(ParamUnit::Randomiser).shared(),
    plain(94, "rnd root", 0, 0.0, A).in(ParamUnit::Randomiser).shared(),
    plain(95, "rnd slide prob", 0, 0.3, A).in(ParamUnit::Randomiser).shared(),
    plain(96, "rnd accent prob", 0, 0.32, A).in(ParamUnit::Randomiser).shared(),
    plain(97, "rnd empty prob", 0, 0.0, A).in(ParamUnit::Randomiser).shared(),
    plain(98, "rnd wave pool", 0, 0.0, A).in(ParamUnit::Randomiser).shared(),
    plain(99, "MultiParamPattern", 0, 0.0, A).in(ParamUnit::Lanes).shared().normalise(ParamNormalise::Zero),
    plain(100, "MultiSeqPattern", 0, 0.0, A).in(ParamUnit::Lanes).shared().normalise(ParamNormalise::Zero),
    plain(101, "fx1Id", 0, 0.0, R | H).rules(kRulePresonusAutomatable).in(ParamUnit::OlderSlot, 0, 0).sound(),
    plain(102, "fx2Id", 0, 0.0, R | H).rules(kRulePresonusAutomatable).in(ParamUnit::OlderSlot, 1, 0).sound(),
    plain(103, "fx3Id", 0, 0.0, R | H).rules(kRulePresonusAutomatable).in(ParamUnit::OlderSlot, 2, 0).sound(),
    plain(104, "fx1 bypass", 0, 0.0, A).in(ParamUnit::OlderSlot, 0, 1).sound(),
    plain(105, "fx2 bypass", 0, 0.0, A).in(ParamUnit::OlderSlot, 1, 1).sound(),
    plain(106, "fx3 bypass", 0, 0.0, A).in(ParamUnit::OlderSlot, 2, 1).sound(),
    plain(107, "rev3dry", 0, 1.0, A).in(ParamUnit::PrimeReverb, -1, 0).sound(),
    plain(108, "rev3wet", 0, 0.5, A).in(ParamUnit::PrimeReverb, -1, 1).sound(),
    plain(109, "rev3size", 0, 0.66, A).in(ParamUnit::PrimeReverb, -1, 2).sound(),
    plain(110, "rev3locut", 0, 0.85, A).in(ParamUnit::PrimeReverb, -1, 3).sound(),
    plain(111, "rev3hicut", 0, 0.15, A).in(ParamUnit::PrimeReverb, -1, 4).sound(),
    plain(112, "rev2dry", 0, 1.0, A).in(ParamUnit::SlotReverb, -1, 5).sound(),
    plain(113, "rev2wet", 0, 0.5, A).in(ParamUnit::SlotReverb, -1, 6).sound(),
    plain(114, "rev2size", 0, 0.9765625, A).in(ParamUnit::SlotReverb, -1, 3).sound(),
    plain(115, "rev2filt", 0, 0.68, A).in(ParamUnit::SlotReverb, -1, 4).sound(),
    plain(116, "rev1dry", 0, 1.0, A).in(ParamUnit::Freeverb, -1, 0).sound(),
    plain(117, "rev1wet", 0, 0.6, A).in(ParamUnit::Freeverb, -1, 1).sound(),
    plain(118, "rev1size", 0, 0.5, A).in(ParamUnit::Freeverb, -1, 2).sound(),
    plain(119, "rev1filt", 0, 0.5, A).in(ParamUnit::Freeverb, -1, 3).sound(),
    plain(120, "choruslevel", 0, 0.7, A).in(ParamUnit::SlotChorus, -1, 3).sound(),
    plain(121, "chorusdelay", 0, 0.4, A).in(ParamUnit::SlotChorus, -1, 1).sound(),
    plain(122, "chorusrate", 0, 0.3, A).in(ParamUnit::SlotChorus, -1, 0).sound(),
    plain(123, "chorusdepth", 0, 0.12, A).in(ParamUnit::SlotChorus, -1, 2).sound(),
    plain(124, "chorusspread", 0, 0.0, A).in(ParamUnit::SlotChorus, -1, 4).sound(),
    plain(125, "fuzzeqldrive", 0, 0.6, A).in(ParamUnit::FuzzEq, -1, 5).sound(),
    plain(126, "fuzzeqldrive", 0, 0.6, A).in(ParamUnit::FuzzEq, -1, 6).sound(),
    plain(127, "fuzzeqldrive", 0, 0.4, A).in(ParamUnit::FuzzEq, -1, 7).sound(),
    plain(128, "fuzzeqldrive", 0, 0.6, A).in(ParamUnit::FuzzEq, -1, 8).sound(),
    plain(129, "flang d/w", 0, 0.47, A).in(ParamUnit::SlotFlanger, -1, 2).sound(),
    plain(130, "flang dly", 0, 0.1, A).in(ParamUnit::SlotFlanger, -1, 1).sound(),
    plain(131, "flang rate", 0, 0.2, A).in(ParamUnit::SlotFlanger, -1, 0).sound(),
    plain(132, "flang depth", 0, 0.9, A).in(ParamUnit::SlotFlanger, -1, 4).sound(),
    plain(133, "flang fdbk", 0, 0.75, A).in(ParamUnit::SlotFlanger, -1, 3).sound(),
    plain(134, "SettingsTabSelect", 0, 0.0, R | H).in(ParamUnit::Editor).shared(),
    plain(135, "DCOffsetSub", 0, 1.0, R | H).in(ParamUnit::OlderSlot),
    definition(136, "ENV I Attack", 0.0, 0).in(ParamUnit::Voice).sound(),
    definition(137, "ENV I Decay", 0.45, 0).in(ParamUnit::Voice).sound(),
    definition(138, "ENV I Mode", 0.0, 2).in(ParamUnit::Voice).sound(),
    definition(139, "ENV II Attack", 0.0, 0).in(ParamUnit::Voice).sound(),
    definition(140, "ENV II Decay", 0.4, 0).in(ParamUnit::Voice).sound(),
    definition(141, "ENV II Mode", 1.0, 2).in(ParamUnit::Voice).sound(),
    definition(142, "ENV Trigger", 0.0, 1).in(ParamUnit::Voice).sound(),
    definition(143, "VCO Range", 0.666666667, 6).in(ParamUnit::Voice).sound(),
    definition(144, "VCO Wave", 0.0, 1).in(ParamUnit::Voice).sound(),
    definition(145, "Audio Source", 0.5, 2).in(ParamUnit::Voice).sound(),
    definition(146, "LFO Rate", 0.55, 0).in(ParamUnit::Voice).sound(),
    definition(147, "LFO Wave", 0.5, 2).in(ParamUnit::Voice).sound(),
    definition(148, "LFO Pitch", 0.0, 0).in(ParamUnit::Voice).sound(),
    definition(149, "LFO Filter", 0.0, 0).in(ParamUnit::Voice).sound(),
    definition(150, "Delay Vibrato", 0.0, 0).in(ParamUnit::Voice).sound(),
    definition(151, "ENV Pitch", 0.0, 0).in(ParamUnit::Voice).sound(),
    definition(152, "Pitch ENV", 0.0, 1).in(ParamUnit::Voice).sound(),
    definition(153, "VCA Gain", 0.0, 0).in(ParamUnit::Voice).sound(),
    definition(154, "VCA Mode", 1.0, 1).in(ParamUnit::Voice).sound(),
    definition(155, "HPF Cutoff", 0.0, 0).in(ParamUnit::Voice).sound(),
    definition(156, "Portamento", 0.0, 0).in(ParamUnit::Voice).sound(),
    definition(157, "Porta Mode", 1.0, 2).in(ParamUnit::Voice).sound(),
    definition(158, "VCF Mod Src", 0.0, 2).in(ParamUnit::Voice).sound(),
    definition(159, "VCF FM Depth", 0.0, 0).in(ParamUnit::Voice).sound(),
    definition(160, "Expression CV", 0.0, 0).in(ParamUnit::Voice).sound(),
    definition(161, "VCF Model", 0.0, 3).in(ParamUnit::Voice).sound(),
    definition(162, "Power", 1.0, 1).in(ParamUnit::Voice).sound(),
    definition(163, "FX 1 Type", 0.2, 5).in(ParamUnit::Rack, 0, 0).declick().sound(),
    definition(164, "FX 1 Bypass", 0.0, 1).in(ParamUnit::Rack, 0, 1).declick().sound(),
    definition(165, "FX 1 Mix", 0.3, 0).in(ParamUnit::Rack, 0, 2).declick().sound(),
    definition(166, "FX 1 Time Rate Size", 0.45, 0).in(ParamUnit::Rack, 0, 3).declick().sound(),
    definition(167, "FX 1 Feedback Depth", 0.35, 0).in(ParamUnit::Rack, 0, 4).declick().sound(),
    definition(168, "FX 1 Tone Delay", 0.5, 0).in(ParamUnit::Rack, 0, 5).declick().sound(),
    definition(169, "FX 1 Width", 0.5, 0).in(ParamUnit::Rack, 0, 6).declick().sound(),
    definition(170, "FX 1 Delay Sync", 1.0, 1).in(ParamUnit::Rack, 0, 7).declick().sound(),
    definition(171, "FX 1 Ping Pong", 0.0, 1).in(ParamUnit::Rack, 0, 8).declick().sound(),
    definition(172, "FX 2 Type", 0.0, 5).in(ParamUnit::Rack, 1, 0).declick().sound(),
    definition(173, "FX 2 Bypass", 0.0, 1).in(ParamUnit::Rack, 1, 1).declick().sound(),
    definition(174, "FX 2 Mix", 0.3, 0).in(ParamUnit::Rack, 1, 2).declick().sound(),
    definition(175, "FX 2 Time Rate Size", 0.45, 0).in(ParamUnit::Rack, 1, 3).declick().sound(),
    definition(176, "FX 2 Feedback Depth", 0.35, 0).in(ParamUnit::Rack, 1, 4).declick().sound(),
    definition(177, "FX 2 Tone Delay", 0.5, 0).in(ParamUnit::Rack, 1, 5).declick().sound(),
    definition(178, "FX 2 Width", 0.5, 0).in(ParamUnit::Rack, 1, 6).declick().sound(),
    definition(179, "FX 2 Delay Sync", 1.0, 1).in(ParamUnit::Rack, 1, 7).declick().sound(),
    definition(180, "FX 2 Ping Pong", 0.0, 1).in(ParamUnit::Rack, 1, 8).declick().sound(),
    definition(181, "FX 3 Type", 0.0, 5).in(ParamUnit::Rack, 2, 0).declick().sound(),
    definition(182, "FX 3 Bypass", 0.0, 1).in(ParamUnit::Rack, 2, 1).declick().sound(),
    definition(183, "FX 3 Mix", 0.3, 0).in(ParamUnit::Rack, 2, 2).declick().sound(),
    definition(184, "FX 3 Time Rate Size", 0.45, 0).in(ParamUnit::Rack, 2, 3).declick().sound(),
    definition(185, "FX 3 Feedback Depth", 0.35, 0).in(ParamUnit::Rack, 2, 4).declick().sound(),
    definition(186, "FX 3 Tone Delay", 0.5, 0).in(ParamUnit::Rack, 2, 5).declick().sound(),
    definition(187, "FX 3 Width", 0.5, 0).in(ParamUnit::Rack, 2, 6).declick().sound(),
    definition(188, "FX 3 Delay Sync", 1.0, 1).in(ParamUnit::Rack, 2, 7).declick().sound(),
    definition(189, "FX 3 Ping Pong", 0.0, 1).in(ParamUnit::Rack, 2, 8).declick().sound(),
    definition(190, "SUB Octave Legacy", 0.0, 2).in(ParamUnit::Voice).sound(),
    definition(191, "Random Assign", 1.0 / 2047.0, 2047).in(ParamUnit::Randomiser).shared().sound(),
    definition(192, "SUB Octave", 0.5, 4).in(ParamUnit::Voice).sound(),
    definition(193, "SUB Post Filter", 0.0, 1).in(ParamUnit::Voice).sound()
};
// clang-format on

namespace {

// Alias through which the helpers below read detail::kParamRows at compile time.
constexpr const ParamInfo (&kParamTable)[kNumParams] = detail::kParamRows;

// Keeps the low 8 bits of each row's policy, one byte per id.
constexpr std::array<uint8_t, kNumParams> packPolicies()
{
    std::array<uint8_t, kNumParams> packed{};
    for (int id = 0; id < kNumParams; ++id)
        packed[static_cast<size_t>(id)] = static_cast<uint8_t>(kParamTable[id].policy);
    return packed;
}

constexpr ParamIdList listPolicy(uint32_t bits)
{
    ParamIdList list{};
    for (int id = 0; id < kNumParams; ++id) {
        // A row qualifies only when it has every bit in bits, not just one of them; ids come out
        // in ascending order.
        if ((kParamTable[id].policy & bits) == bits)
            list.ids[static_cast<size_t>(list.count++)] = id;
    }
    return list;
}

// packPolicies narrows each policy to a byte; this checks that kPolicyControllerSync still falls
// inside it.
static_assert(kPolicyControllerSync <= 0xFFu, "the packed policy holds every bit");

} // namespace

constexpr std::array<uint8_t, kNumParams> detail::kParamPolicyBits = packPolicies();
// Derived from the declick() rows: ids 15 to 25 and 163 to 189, in id order.
constexpr ParamIdList kDeclickParamIds = listPolicy(kPolicyDeclick);

// Ids registered one by one after the definition rows, in this order rather than id order (26
// before 10, 19 after 20). The unregistered 13 and 44 are absent. So are 48 and 50 to 80, which
// only HostKind::Presonus registers, through kPresonusRegistrationBlock.
const ParamId kIndividualRegistrationOrder[kIndividualOrderCount] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   26,  10,  11,  12,  14,  15,  16,  17,  18,  20,  19,
    21,  22,  23,  24,  25,  28,  27,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,
    43,  45,  46,  47,  49,  81,  82,  85,  86,  88,  83,  84,  87,  89,  90,  91,  92,  93,  94,  95,  96,
    97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 116, 117, 118, 119, 112, 113, 114, 115, 107, 108, 109,
    110, 111, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135,
};

// Appended last for HostKind::Presonus only. It also holds 49, which that host skips in the
// individual list because of kRulePresonusLateRegistration. So 49 is registered once either way,
// only later for that host.
const ParamId kPresonusRegistrationBlock[kPresonusBlockCount] = {
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64,
    65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80,
};

// Points into the main table, so the definition rows share its storage from kDefinitionFirstId on.
const ParamInfo* paramDefinitionTable()
{
    return &kParamTable[kDefinitionFirstId];
}

// Writes ids into out in the order the given host should see them.
int registrationOrder(HostKind host, ParamId* out, int capacity)
{
    int n = 0;
    // add keeps counting past capacity without writing, so a short buffer receives a truncated
    // prefix of the full order rather than an overrun.
    auto add = [&](ParamId id) {
        if (n < capacity)
            out[n] = id;
        ++n;
    };
    const bool presonus = host == HostKind::Presonus;
    for (int row = 0; row < kDefinitionRowCount; ++row)
        add(kDefinitionFirstId + row);
    for (ParamId id : kIndividualRegistrationOrder) {
        // Only row 49 carries kRulePresonusLateRegistration, so it is the only id held back here.
        if (presonus && (kParamTable[id].hostRules & kRulePresonusLateRegistration))
            continue;
        add(id);
    }
    if (presonus) {
        for (ParamId id : kPresonusRegistrationBlock)
            add(id);
    }
    // Returns the number of ids written, at most capacity; when the full order is longer, its
    // length n is not reported.
    return n < capacity ? n : capacity;
}

// Starts from the row's own flags; the two host checks test different HostKind values, so at most
// one rule rewrites them.
uint32_t effectiveFlags(const ParamInfo& info, HostKind host)
{
    uint32_t flags = info.flags;
    // Clears automate, read-only and hidden, then sets automate, keeping kFlagList. Row 15, R | H
    // with kRulePresonusAutomatable, is automatable and visible for HostKind::Presonus.
    if (host == HostKind::Presonus && (info.hostRules & kRulePresonusAutomatable))
        flags = (flags & ~(kFlagCanAutomate | kFlagReadOnly | kFlagHidden)) | kFlagCanAutomate;
    // Forces read-only and hidden and drops automate and list. Row 14, A | L, becomes R | H for
    // HostKind::Ableton.
    if (host == HostKind::Ableton && (info.hostRules & kRuleAbletonReadOnlyHidden))
        flags = (flags & ~(kFlagCanAutomate | kFlagReadOnly | kFlagList | kFlagHidden)) | kFlagReadOnly | kFlagHidden;
    return flags;
}

// False for the unregistered ids and for rows built with reported() or ownAction(), such as 13, 29
// and 30.
bool hostMayWrite(ParamId id)
{
    // Read-only ids other than the processor's own still come from hosts: the editor's own edits
    // (settings, lane selection) pass through the host, and controllers or host rules drive some.
    return hasParamPolicy(id, kPolicyHostWrites);
}

// True for the six units of ids 107 to 133. ParamUnit::OlderSlot itself, used by the fx ids and
// bypasses 101 to 106 and by 135, is not among them.
bool isOlderSlotEffectUnit(ParamUnit unit)
{
    switch (unit) {
    case ParamUnit::PrimeReverb:
    case ParamUnit::SlotReverb:
    case ParamUnit::Freeverb:
    case ParamUnit::SlotChorus:
    case ParamUnit::FuzzEq:
    case ParamUnit::SlotFlanger:
        return true;
    default:
        return false;
    }
}

// Linear scan returning the first row that matches all three keys, or -1. (ParamUnit::Rack, 1, 2)
// finds 174, and (ParamUnit::PrimeReverb, -1, 3) finds 110.
ParamId slotParamId(ParamUnit unit, int slot, int slotIndex)
{
    for (const ParamInfo& info : kParamTable) {
        if (info.unit == unit && info.slot == slot && info.slotIndex == slotIndex)
            return info.id;
    }
    return -1;
}

double normalisedValue(ParamId id, double value)
{
    const ParamInfo* info = paramInfo(id);
    // When paramInfo gives no row for id, the value passes through unchanged.
    if (!info)
        return value;
    switch (info->normalise) {
    // Only rows 99 and 100 use this, so any value sent to them becomes 0.
    case ParamNormalise::Zero:
        return 0.0;
    case ParamNormalise::PlayMode:
        // Only row 26 uses this: any value collapses to one of two stored values, split at
        // kSyncTypeArpFrom.
        return value >= kSyncTypeArpFrom ? kSyncTypeArpValue : kSyncTypeMidiInValue;
    case ParamNormalise::Unit:
    default:
        return value;
    }
}

// Decay and EnvIIDecay map to each other, while SubOctaveLegacy maps to SubOctave in one direction
// only; every other id gives -1.
ParamId linkedParam(ParamId id)
{
    switch (id) {
    case pid::Decay:
        return pid::EnvIIDecay;
    case pid::EnvIIDecay:
        return pid::Decay;
    case pid::SubOctaveLegacy:
        return pid::SubOctave;
    default:
        return -1;
    }
}

double linkedParamValue(ParamId id, double value)
{
    // Maps the legacy value into the upper half: 0 becomes 0.5, 0.5 becomes 0.75, and 1 stays 1.
    // Values for other ids pass through.
    return id == pid::SubOctaveLegacy ? 0.5 * value + 0.5 : value;
}

const char* effectiveTitle(const ParamInfo& info, HostKind host)
{
    // Only row 49 sets presonusTitle ("step1"); every other row, and every other host, gets title.
    if (host == HostKind::Presonus && info.presonusTitle)
        return info.presonusTitle;
    return info.title;
}

ParamId paramForMidiController(int controller)
{
    // Rows without cc() store -1, so without this check controller -1 would return 10, the first
    // such row.
    if (controller < 0)
        return -1;
    // First match wins: controller 7 gives 0, and 102 gives 15.
    for (const ParamInfo& info : kParamTable) {
        if (info.midiController == controller)
            return info.id;
    }
    return -1;
}

double stepValue(const ParamInfo& info, int k)
{
    // Continuous rows (stepCount 0) have no steps and always give 0.
    if (info.stepCount <= 0)
        return 0.0;
    // k is clamped to 0..stepCount: with 5 steps, k = 3 gives 0.6 and k = 9 gives 1.0.
    if (k < 0)
        k = 0;
    if (k > info.stepCount)
        k = info.stepCount;
    return static_cast<double>(k) / info.stepCount;
}

} // namespace r7qx
