#pragma once

// Command keys of the processor's message protocol that take a number and open or write no
// file, grouped by the attribute type they carry. Shared by the concurrency test and the
// message fuzz target, so a new command is added to both at once.

namespace r7qx::test {

// Sent as "FloatMessage" (a float attribute).
inline const char* const kFloatMessageKeys[] = {
    "RandomFineTune", "ClearFineTune", "RandomFineTime", "ClearFineTime", "RandomPan",    "ClearPan",
    "RandomNote",     "ClearNote",     "RandomSlide",    "ClearSlide",    "RandomAccent", "ClearAccent",
    "RandomOctave",   "ClearOctave",   "RandomStep",     "ClearStep",     "play",         "stop",
    "setwaveform",    "getwaveform",   "setpresonus",    "seqinterpolate"};

// Sent as "IntMessage" (an integer attribute).
inline const char* const kIntMessageKeys[] = {"SetRandomFlags",
                                              "GetRandomFlags",
                                              "clear",
                                              "clearparam",
                                              "clearautom",
                                              "copy",
                                              "paste",
                                              "random",
                                              "clearall",
                                              "randomall",
                                              "transposedown",
                                              "transposeup",
                                              "shiftleft",
                                              "shiftright",
                                              "shiftslideleft",
                                              "shiftslideright",
                                              "shiftaccentleft",
                                              "shiftaccentright",
                                              "shiftnoteleft",
                                              "shiftnoteright",
                                              "savecurrentpresetindex",
                                              "getcurrentpresetindex",
                                              "clearcurrentautomation",
                                              "clearautomation",
                                              "clearallautomation",
                                              "setseqspeed",
                                              "beginedit",
                                              "endedit",
                                              "randomnextpattern",
                                              "randomlogo",
                                              "getpattername",
                                              "refreshtempo",
                                              "getskinname"};

} // namespace r7qx::test
