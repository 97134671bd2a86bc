#include "effects/DistortionStage.h"

#include <algorithm>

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

template <class Model>
void DistortionStage::processModel(Model& model, float* buffer, int n)
{
    if (!model.isOversampled()) {
        model.process(buffer, n);
        return;
    }
    upsampler.process(0, scratch, buffer, n);
    model.process(scratch, kOversampling * n);
    downsampler.process(0, buffer, scratch, n);
}

void DistortionStage::process(int type, float* buffer, int n)
{
    while (n > 0) {
        const int chunk = std::min(n, kMaxChunk);
        switch (DistortionType(type)) {
        case DistortionType::Overdrive:
            overdrive.process(buffer, chunk);
            break;
        case DistortionType::Clipper:
            processModel(clipper, buffer, chunk);
            break;
        case DistortionType::Valve:
            processModel(valve, buffer, chunk);
            break;
        case DistortionType::Crunch:
            processModel(crunch, buffer, chunk);
            break;
        case DistortionType::BitReduce:
            bitReduce.process(buffer, chunk);
            break;
        case DistortionType::Fuzz:
            fuzz.process(buffer, chunk);
            break;
        case DistortionType::RageClip:
            processModel(rageClip, buffer, chunk);
            break;
        case DistortionType::SinRemap:
            processModel(sinRemap, buffer, chunk);
            break;
        default:
            return;
        }
        buffer += chunk;
        n -= chunk;
    }
}

} // namespace r7qx
