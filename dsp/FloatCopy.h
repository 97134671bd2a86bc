#pragma once

namespace r7qx {

// n floats from `from` to `to` (ranges that do not overlap), for the short spans the audio
// thread copies: a call into the library's copy and its choice by size cost more than the copy
// itself. Out of line, so that the many places that copy share one piece of code.
void copyFloats(float* to, const float* from, int n);

} // namespace r7qx
