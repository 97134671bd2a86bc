// Description records that the VST3 SDK's AAX adapter reads from a plug-in
// (`AAXWrapper_GetDescription`). The adapter itself needs Avid's AAX SDK, which is not part of
// this build; the records keep the adapter's layout so the same description serves it as is.
#pragma once

#include "pluginterfaces/base/funknown.h"

#include <cstdint>

struct AAX_MIDI_Desc {
    const char* mName;
    uint32_t mMask; // bit c set: MIDI channel c + 1 is received
};

struct AAX_Aux_Desc {
    const char* mName;
    int32_t mChannels;
};

struct AAX_Meter_Desc {
    const char* mName;
    uint32_t mID;
    uint32_t mOrientation;
    uint32_t mType;
};

struct AAX_Plugin_Desc {
    const char* mEffectID; // reverse-domain id of this variant
    const char* mName;
    uint32_t mPlugInIDNative;     // four-character code
    uint32_t mPlugInIDAudioSuite; // four-character code
    int32_t mInputChannels;
    int32_t mOutputChannels;
    int32_t mSideChainInputChannels;
    AAX_MIDI_Desc* mMIDIports; // ended by an all-zero entry
    AAX_Aux_Desc* mAuxOutputChannels;
    AAX_Meter_Desc* mMeters;
    int32_t mLatency;
    bool mWantsSideChain;
};

struct AAX_Effect_Desc {
    const char* mManufacturer;
    const char* mProduct;
    uint32_t mManufacturerID; // four-character code
    uint32_t mProductID;      // four-character code
    const char* mCategory;
    Steinberg::TUID mVST3PluginID; // class id of the VST3 processor
    uint32_t mVersion;
    const char* mPageFile;
    AAX_Plugin_Desc* mPluginDesc; // ended by an all-zero entry
};

// Four-character code with the first character in the most significant byte.
constexpr uint32_t aaxFourCC(char a, char b, char c, char d)
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(d));
}

// Implemented by the plug-in; the adapter calls it when it registers and instantiates the plug-in.
AAX_Effect_Desc* AAXWrapper_GetDescription();
