// The keys of the messages between the processor, the controller and the editor, each spelled
// once. The message protocol is a byte format shared by plugin/ and editor/, so it lives here,
// where both may reach it (editor/ never includes plugin/); it needs nothing of ours.
#pragma once

namespace r7qx::msg {

// Message ids. The id fixes the kind of the one attribute a message carries; "ImportBank" is
// also its own key.
inline constexpr char kBinaryMessage[] = "BinaryMessage";
// The id under which every key in kIntCommandKeys is sent to the processor.
inline constexpr char kIntMessage[] = "IntMessage";
// The id under which every key in kFloatCommandKeys is sent to the processor.
inline constexpr char kFloatMessage[] = "FloatMessage";
inline constexpr char kDoubleMessage[] = "DoubleMessage";
// The id for a text attribute. The import key below sends a path under it.
inline constexpr char kStringMessage[] = "StringMessage";
inline constexpr char kImportBank[] = "ImportBank";

// Processor to controller.
inline constexpr char kSyncParam[] = "syncparam";
inline constexpr char kPatternData[] = "PatternData";
inline constexpr char kOutParam[] = "outparam";
inline constexpr char kKeyboardStateQ44M[] = "KeyboardStateQ44M";
inline constexpr char kCapturedBankQ44M[] = "CapturedBankQ44M";
inline constexpr char kRestoredBankQ44M[] = "RestoredBankQ44M";
// The skin name appears in all three directions with distinct keys: this one and kSetCurSkinName
// towards the controller, kSetSkinName as a binary message and kGetSkinName as an int command.
inline constexpr char kUpdateSkinName[] = "updateskinname";
inline constexpr char kSetCurSkinName[] = "setcurskinname";
// The wire string stays exactly as spelled here. Both sides take it from this constant, so
// changing it changes the key on both ends at once, and any stored or external sender using the
// old string would no longer match.
inline constexpr char kSetPatternName[] = "setpattername";
inline constexpr char kUpdateSequencer[] = "UpdateSequencer";
inline constexpr char kUpdateWaveform[] = "UpdateWaveform";
inline constexpr char kMidiNote[] = "MidiNote";
inline constexpr char kAudioData[] = "AudioData";
inline constexpr char kUpdateControllerParams[] = "UpdateControllerParams";
// This processor-to-controller key is a separate string from kSetRandomFlags and kGetRandomFlags,
// which travel the other way as int commands.
inline constexpr char kRandomFlags[] = "RandomFlags";
inline constexpr char kSendCurrentPresetIndex[] = "sendcurrentpresetindex";
// Distinct from the lower-case "play" and "stop" float commands that reach the processor.
inline constexpr char kPlayStop[] = "PlayStop";
inline constexpr char kAskPresonus[] = "askpresonus";
inline constexpr char kPatternTrigger[] = "PatternTrigger";

// To the processor, "BinaryMessage".
inline constexpr char kSetStep[] = "SetStep";
inline constexpr char kSetSlide[] = "SetSlide";
inline constexpr char kSetAccent[] = "SetAccent";
inline constexpr char kSetNote[] = "SetNote";
inline constexpr char kSetPatternNote[] = "SetPatternNote";
inline constexpr char kSetFineTime[] = "SetFineTime";
inline constexpr char kSetFineTune[] = "SetFineTune";
inline constexpr char kSetPan[] = "SetPan";
inline constexpr char kKeyboardRequestQ44M[] = "KeyboardRequestQ44M";
inline constexpr char kCaptureBankQ44M[] = "CaptureBankQ44M";
inline constexpr char kRestoreBankQ44M[] = "RestoreBankQ44M";
// Mixed case as written. Keys are exact strings, so "midiFromUI" and "midifromui" are different
// keys.
inline constexpr char kMidiFromUi[] = "midiFromUI";
inline constexpr char kPatternImport[] = "PatternImport";
inline constexpr char kPatternExport[] = "PatternExport";
inline constexpr char kNeedUpdateDisplay[] = "needUpdateDisplay";
inline constexpr char kNeedUpdateSequencerDisplay[] = "needUpdateSequencerDisplay";
inline constexpr char kImportWavtable[] = "ImportWavtable";
// A key of its own, distinct from kSetStep even though it begins with the same letters, so keys
// must be compared whole.
inline constexpr char kSetStepValue[] = "SetStepValue";
// The import and export keys open or write files. That is why they are kept out of the
// number-taking command arrays used by the stress and fuzz inputs.
inline constexpr char kImport303File[] = "import303file";
inline constexpr char kImportZpkqFile[] = "importzpkqfile";
inline constexpr char kSetSkinName[] = "setskinname";
inline constexpr char kChangePresetName[] = "changepresetname";

// To the processor, "StringMessage" (a path).
inline constexpr char kImportNksf[] = "importnksf";

// To the processor, "FloatMessage".
inline constexpr char kRandomFineTune[] = "RandomFineTune";
// Like every key from kRandomFineTune to kSeqInterpolate, this travels as "FloatMessage" and
// appears in kFloatCommandKeys in this same order.
inline constexpr char kClearFineTune[] = "ClearFineTune";
inline constexpr char kRandomFineTime[] = "RandomFineTime";
inline constexpr char kClearFineTime[] = "ClearFineTime";
inline constexpr char kRandomPan[] = "RandomPan";
inline constexpr char kClearPan[] = "ClearPan";
inline constexpr char kRandomNote[] = "RandomNote";
inline constexpr char kClearNote[] = "ClearNote";
inline constexpr char kRandomSlide[] = "RandomSlide";
inline constexpr char kClearSlide[] = "ClearSlide";
inline constexpr char kRandomAccent[] = "RandomAccent";
inline constexpr char kClearAccent[] = "ClearAccent";
inline constexpr char kRandomOctave[] = "RandomOctave";
inline constexpr char kClearOctave[] = "ClearOctave";
inline constexpr char kRandomStep[] = "RandomStep";
inline constexpr char kClearStep[] = "ClearStep";
// Lower-case "play" and "stop" are float commands, unlike "PlayStop", which goes from processor to
// controller.
inline constexpr char kPlay[] = "play";
inline constexpr char kStop[] = "stop";
inline constexpr char kSetWaveform[] = "setwaveform";
inline constexpr char kGetWaveform[] = "getwaveform";
inline constexpr char kSetPresonus[] = "setpresonus";
inline constexpr char kSeqInterpolate[] = "seqinterpolate";

// To the processor, "IntMessage".
inline constexpr char kSetRandomFlags[] = "SetRandomFlags";
// Like every key from kSetRandomFlags to kGetSkinName, this travels as "IntMessage" and appears in
// kIntCommandKeys in this same order.
inline constexpr char kGetRandomFlags[] = "GetRandomFlags";
inline constexpr char kClear[] = "clear";
inline constexpr char kClearParam[] = "clearparam";
// "clearautom", "clearautomation", "clearcurrentautomation" and "clearallautomation" are four
// different keys. None may be shortened into another.
inline constexpr char kClearAutom[] = "clearautom";
inline constexpr char kCopy[] = "copy";
inline constexpr char kPaste[] = "paste";
inline constexpr char kRandom[] = "random";
inline constexpr char kClearAll[] = "clearall";
inline constexpr char kRandomAll[] = "randomall";
inline constexpr char kTransposeDown[] = "transposedown";
inline constexpr char kTransposeUp[] = "transposeup";
inline constexpr char kShiftLeft[] = "shiftleft";
inline constexpr char kShiftRight[] = "shiftright";
inline constexpr char kShiftSlideLeft[] = "shiftslideleft";
inline constexpr char kShiftSlideRight[] = "shiftslideright";
inline constexpr char kShiftAccentLeft[] = "shiftaccentleft";
inline constexpr char kShiftAccentRight[] = "shiftaccentright";
inline constexpr char kShiftNoteLeft[] = "shiftnoteleft";
inline constexpr char kShiftNoteRight[] = "shiftnoteright";
inline constexpr char kSaveCurrentPresetIndex[] = "savecurrentpresetindex";
inline constexpr char kGetCurrentPresetIndex[] = "getcurrentpresetindex";
inline constexpr char kClearCurrentAutomation[] = "clearcurrentautomation";
inline constexpr char kClearAutomation[] = "clearautomation";
inline constexpr char kClearAllAutomation[] = "clearallautomation";
inline constexpr char kSetSeqSpeed[] = "setseqspeed";
inline constexpr char kBeginEdit[] = "beginedit";
inline constexpr char kEndEdit[] = "endedit";
inline constexpr char kRandomNextPattern[] = "randomnextpattern";
inline constexpr char kRandomLogo[] = "randomlogo";
// The name is fetched under this int command and comes back under kSetPatternName towards the
// controller.
inline constexpr char kGetPatternName[] = "getpattername";
inline constexpr char kRefreshTempo[] = "refreshtempo";
inline constexpr char kGetSkinName[] = "getskinname";

// Every key the processor sends to the controller (a test's stand-in controller records these).
inline constexpr const char* kProcessorToControllerKeys[] = {kSyncParam,        kPatternData,
                                                             kOutParam,         kKeyboardStateQ44M,
                                                             kCapturedBankQ44M, kRestoredBankQ44M,
                                                             kUpdateSkinName,   kSetCurSkinName,
                                                             kSetPatternName,   kUpdateSequencer,
                                                             kUpdateWaveform,   kMidiNote,
                                                             kAudioData,        kUpdateControllerParams,
                                                             kRandomFlags,      kSendCurrentPresetIndex,
                                                             kPlayStop,         kAskPresonus,
                                                             kPatternTrigger};

// The commands that take a number and open or write no file, by attribute type, in the
// order the processor tests them (the stress and fuzz inputs walk these).
inline constexpr const char* kFloatCommandKeys[] = {
    kRandomFineTune, kClearFineTune, kRandomFineTime, kClearFineTime, kRandomPan,    kClearPan,
    kRandomNote,     kClearNote,     kRandomSlide,    kClearSlide,    kRandomAccent, kClearAccent,
    kRandomOctave,   kClearOctave,   kRandomStep,     kClearStep,     kPlay,         kStop,
    kSetWaveform,    kGetWaveform,   kSetPresonus,    kSeqInterpolate};
// Holds all 33 int command keys, in the order the processor tests them. A new int command belongs
// both as a constant above and here, in that order, or the stress and fuzz inputs never reach it.
inline constexpr const char* kIntCommandKeys[] = {kSetRandomFlags,
                                                  kGetRandomFlags,
                                                  kClear,
                                                  kClearParam,
                                                  kClearAutom,
                                                  kCopy,
                                                  kPaste,
                                                  kRandom,
                                                  kClearAll,
                                                  kRandomAll,
                                                  kTransposeDown,
                                                  kTransposeUp,
                                                  kShiftLeft,
                                                  kShiftRight,
                                                  kShiftSlideLeft,
                                                  kShiftSlideRight,
                                                  kShiftAccentLeft,
                                                  kShiftAccentRight,
                                                  kShiftNoteLeft,
                                                  kShiftNoteRight,
                                                  kSaveCurrentPresetIndex,
                                                  kGetCurrentPresetIndex,
                                                  kClearCurrentAutomation,
                                                  kClearAutomation,
                                                  kClearAllAutomation,
                                                  kSetSeqSpeed,
                                                  kBeginEdit,
                                                  kEndEdit,
                                                  kRandomNextPattern,
                                                  kRandomLogo,
                                                  kGetPatternName,
                                                  kRefreshTempo,
                                                  kGetSkinName};

} // namespace r7qx::msg
