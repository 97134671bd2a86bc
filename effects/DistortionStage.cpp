/*
 * Holds all eight models and routes each block to the selected one, cut into chunks that end on a
 * 64-sample grid counted since prepare. The 4x models run between the upsampler and downsampler
 * through the shared scratch buffer. skip moves the grid on without touching audio, so the grid
 * keeps its place while the distortion is off.
 */
#include "effects/DistortionStage.h"

#include <algorithm>

namespace r7qx {

DistortionStage::DistortionStage()
{
    clipper.reset();
    fuzz.reset();
    // Allocation happens here, so prepare only clears the resamplers.
    upsampler.prepare(1);
    downsampler.prepare(1);
}

void DistortionStage::prepare(double sampleRate)
{
    gridPhase = 0;
    upsampler.reset();
    downsampler.reset();
    overdrive.prepare(sampleRate);
    clipper.prepare(sampleRate);
    valve.prepare(sampleRate);
    crunch.prepare(sampleRate);
    bitReduce.prepare(sampleRate);
    fuzz.prepare(sampleRate);
    rageClip.prepare(sampleRate);
    sinRemap.prepare(sampleRate);
}

void DistortionStage::setFirstControl(float v)
{
    overdrive.setDrive(v);
    clipper.setDrive(v);
    valve.setDrive(v);
    crunch.setDrive(v);
    bitReduce.setFactor(v);
    fuzz.setDriveParam(v);
    rageClip.setDrive(v);
    sinRemap.setDrive(v);
}

void DistortionStage::setSecondControl(float v)
{
    // The valve and the fuzz take no second control.
    overdrive.setMix(v);
    clipper.setTone(v);
    crunch.setThreshold(v);
    bitReduce.setMix(v);
    rageClip.setPreFilter(v);
    sinRemap.setPreFilter(v);
}

template <class Model>
void DistortionStage::processModel(Model& model, float* buffer, int n, bool stepControls)
{
    if (!model.isOversampled()) {
        model.process(buffer, n, stepControls);
        return;
    }
    // The chunking keeps n at most kMaxChunk, so the 4n upsampled samples fit kScratchSize.
    upsampler.process(0, scratch, buffer, n);
    model.process(scratch, kOversampling * n, stepControls);
    downsampler.process(0, buffer, scratch, n);
}

void DistortionStage::skip(int n)
{
    // The sum is widened so a huge n cannot overflow; phase 60 with n 10 gives 6.
    if (n > 0)
        gridPhase = static_cast<int>((gridPhase + static_cast<long long>(n)) % kMaxChunk);
}

void DistortionStage::process(int type, float* buffer, int n)
{
    while (n > 0) {
        // Up to the next line of the grid; a chunk that starts on it steps the controls.
        const int chunk = std::min(n, kMaxChunk - gridPhase);
        const bool stepControls = gridPhase == 0;
        gridPhase = (gridPhase + chunk) % kMaxChunk;
        switch (DistortionType(type)) {
        case DistortionType::Overdrive:
            overdrive.process(buffer, chunk, stepControls);
            break;
        case DistortionType::Clipper:
            processModel(clipper, buffer, chunk, stepControls);
            break;
        case DistortionType::Valve:
            processModel(valve, buffer, chunk, stepControls);
            break;
        case DistortionType::Crunch:
            processModel(crunch, buffer, chunk, stepControls);
            break;
        case DistortionType::BitReduce:
            bitReduce.process(buffer, chunk, stepControls);
            break;
        case DistortionType::Fuzz:
            fuzz.process(buffer, chunk, stepControls);
            break;
        case DistortionType::RageClip:
            processModel(rageClip, buffer, chunk, stepControls);
            break;
        case DistortionType::SinRemap:
            processModel(sinRemap, buffer, chunk, stepControls);
            break;
        // Returns before touching the buffer; the grid has already advanced by this chunk.
        default:
            return;
        }
        buffer += chunk;
        n -= chunk;
    }
}

} // namespace r7qx
