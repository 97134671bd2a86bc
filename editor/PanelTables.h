// Item lists that the hidden option menus and the pages share.
#pragma once

#include <string>
#include <vector>

namespace r7qx::editor {

// The randomiser's scales as the SCALE menu lists them: entry k is "rnd scale" = k / 21.
const std::vector<std::string>& scaleNames();
// "SeqSpeed Select" positions.
const std::vector<std::string>& arpSpeedNames();
// The distortion models in "Distortion Type" order.
const std::vector<std::string>& distortionNames();
// "SUB Octave" positions.
const std::vector<std::string>& subOctaveNames();

} // namespace r7qx::editor
