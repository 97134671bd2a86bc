#include "effects/DistortionStage.h"

#include <algorithm>
#include <type_traits>

namespace r7qx {

DistortionStage::DistortionStage()
{
    clipper.reset();
    fuzz.init();
    upsampler.setup(1);
    downsampler.setup(1);
}

void DistortionStage::prepare(double sampleRate)
{
    gridPhase = 0;
    upsampler.clear();
    downsampler.clear();
    // The clipper and valve take whole hertz; any value a host might pass converts safely.
    int rate = 0;
    if (sampleRate >= 2147483647.0)
        rate = 2147483647;
    else if (sampleRate >= 1.0)
        rate = int(sampleRate);
    clipper.setSampleRate(rate);
    valve.setSampleRate(rate);
    fuzz.init();
    rageClip.setSampleRate(sampleRate);
    sinRemap.setSampleRate(sampleRate);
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
    overdrive.setMix(v);
    clipper.setTone(v);
    crunch.setThreshold(v);
    bitReduce.setMix(v);
    rageClip.setPreFilter(v);
    sinRemap.setPreFilter(v);
}

namespace {

// The models that glide their controls once a chunk are told whether this chunk steps them.
template <class Model>
void runModel(Model& model, float* buffer, int n, bool stepControls)
{
    if constexpr (std::is_same_v<Model, ClipperModel> || std::is_same_v<Model, ValveModel>)
        model.process(buffer, n, stepControls);
    else
        model.process(buffer, n);
}

} // namespace

template <class Model>
void DistortionStage::processModel(Model& model, float* buffer, int n, bool stepControls)
{
    if (!model.isOversampled()) {
        runModel(model, buffer, n, stepControls);
        return;
    }
    upsampler.process(0, scratch, buffer, n);
    runModel(model, scratch, kOversampling * n, stepControls);
    downsampler.process(0, buffer, scratch, n);
}

void DistortionStage::skip(int n)
{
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
            bitReduce.process(buffer, chunk);
            break;
        case DistortionType::Fuzz:
            fuzz.process(buffer, chunk);
            break;
        case DistortionType::RageClip:
            processModel(rageClip, buffer, chunk, stepControls);
            break;
        case DistortionType::SinRemap:
            processModel(sinRemap, buffer, chunk, stepControls);
            break;
        default:
            return;
        }
        buffer += chunk;
        n -= chunk;
    }
}

} // namespace r7qx
