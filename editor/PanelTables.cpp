/*
 * Holds the item lists that the option menus and pages show. Each function builds its list once,
 * on the first call, as a function-local static and returns it by reference, so every caller
 * shares one constant vector for the rest of the run.
 */
#include "editor/PanelTables.h"

namespace r7qx::editor {

const std::vector<std::string>& scaleNames()
{
    // Twenty-two entries with "No Scale" at position 0, so with "rnd scale" = k / 21 position 0 is
    // 0.0 and "Major" at position 21 is 1.0; inserting or reordering entries shifts every value
    // after them.
    static const std::vector<std::string> names{"No Scale",
                                                "Locrian",
                                                "Aeolian",
                                                "Mixolydian",
                                                "Lydian",
                                                "Phrygian",
                                                "Dorian",
                                                "Hungarian minor",
                                                "Neapolitan minor",
                                                "Neapolitan",
                                                "Enigmatic",
                                                "Arabic",
                                                "Blues",
                                                "Dominant bebop",
                                                "Major bebop",
                                                "Minor pentatonic",
                                                "Major pentatonic",
                                                "Diminished",
                                                "Whole tone",
                                                "Melodic minor",
                                                "Harmonic minor",
                                                "Major"};
    return names;
}

const std::vector<std::string>& arpSpeedNames()
{
    // Seven speeds, slowest first; a menu position indexes this list directly, so the order is
    // part of the stored value.
    static const std::vector<std::string> names{"/4", "/2", "/1T", "x1", "x1T", "x2", "x4"};
    return names;
}

const std::vector<std::string>& distortionNames()
{
    // Eight models; the position in this list is the menu position, so the order has to stay in
    // step with "Distortion Type".
    static const std::vector<std::string> names{"OVERDRIVE", "CLIPPER",   "VALVE",    "CRUNCH",
                                                "BITREDUCE", "TURBOFUZZ", "RAGECLIP", "SINREMAP"};
    return names;
}

const std::vector<std::string>& subOctaveNames()
{
    // Five positions centred on "0" at index 2, so index minus 2 gives the shown offset.
    static const std::vector<std::string> names{"-2", "-1", "0", "+1", "+2"};
    return names;
}

} // namespace r7qx::editor
