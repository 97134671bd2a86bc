#pragma once

#include "effects/BitReduceModel.h"
#include "effects/ClipperModel.h"
#include "effects/CrunchModel.h"
#include "effects/DistortionType.h"
#include "dsp/Downsampler4x.h"
#include "effects/Fuzz.h"
#include "effects/OverdriveModel.h"
#include "effects/RageClipModel.h"
#include "effects/SinRemapModel.h"
#include "dsp/Upsampler4x.h"
#include "effects/ValveModel.h"

namespace r7qx {

// The engine's distortion: one object per type, all kept alive so that each keeps its
// state while another is selected, plus the 4x resamplers and their scratch buffer.
// Mono, in place.
class DistortionStage {
public:
    static constexpr int kOversampling = 4;
    static constexpr int kMaxChunk = 64; // bounded by the scratch buffer at 4x
    static constexpr int kScratchSize = kOversampling * kMaxChunk;

    // Prepares the resamplers for one channel (allocates) and resets the clipper and the fuzz.
    DistortionStage();

    // Clears the resamplers and prepares every model for the rate (the fuzz is re-initialised).
    void prepare(double sampleRate);

    // "Disto Param1" and "Disto Param2" reach every model at once.
    void setFirstControl(float v);
    void setSecondControl(float v);

    // Processes n samples in place with the given type. The samples run in chunks of kMaxChunk
    // on a grid that counts every sample since prepare, whatever the blocks: the models that
    // glide their controls once a chunk step at the grid's lines only, so a block boundary
    // inside a chunk changes nothing. An unknown type leaves the buffer untouched (the grid
    // moves on).
    void process(int type, float* buffer, int n);
    // n samples pass without the distortion: the grid moves on.
    void skip(int n);

    OverdriveModel overdrive;
    ClipperModel clipper;
    ValveModel valve;
    CrunchModel crunch;
    BitReduceModel bitReduce;
    Fuzz fuzz;
    RageClipModel rageClip;
    SinRemapModel sinRemap;

    Upsampler4x upsampler;
    Downsampler4x downsampler;

private:
    template <class Model>
    void processModel(Model& model, float* buffer, int n, bool stepControls);

    int gridPhase = 0; // samples since the last line of the chunk grid, 0 .. kMaxChunk - 1

    float scratch[kScratchSize] = {};
};

} // namespace r7qx
