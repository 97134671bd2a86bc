// The engine's distortion stage: processing and the switch declicks' start.

#include "engine/SynthEngine.h"

namespace r7qx {

void SynthEngine::processDistortion(float* buffer, int n) {
    distortion.process(distortionType, buffer, n);
}

void SynthEngine::processDistortionBlock(float* left, float* right, int n) {
    if (!distortionOn || n < 1) return;
    for (int start = 0; start < n; start += DistortionStage::kMaxChunk) {
        const int chunk = n - start < DistortionStage::kMaxChunk ? n - start : DistortionStage::kMaxChunk;
        processDistortion(left + start, chunk);
    }
    if (right && right != left)
        for (int i = 0; i < n; ++i) right[i] = left[i];
}

void SynthEngine::startDistortionDeclicks() {
    // The fades blend before the output volume, so they start from the frame held there.
    const float l = static_cast<float>(switchHoldFrame[0]);
    const float r = static_cast<float>(switchHoldFrame[1]);
    if (distortionOnChanged) {
        // Switching on or off also covers a type change made at the same time.
        distortionOnFader.holdFrame(l, r);
        distortionOnFader.restart();
        distortionOnChanged = false;
        distortionTypeChanged = false;
    } else if (distortionTypeChanged) {
        distortionTypeFader.holdFrame(l, r);
        distortionTypeFader.restart();
        distortionTypeChanged = false;
    }
}

}  // namespace r7qx
