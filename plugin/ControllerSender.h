// The processor's messages to its controller, each built and sent through the component's peer
// (main thread). Without a peer a send fails and changes nothing.
#pragma once

#include "pluginterfaces/base/ftypes.h"
#include "pluginterfaces/base/funknown.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Steinberg {
namespace Vst {
class ComponentBase;
}
} // namespace Steinberg

namespace r7qx {

class ControllerSender {
public:
    explicit ControllerSender(const Steinberg::Vst::ComponentBase& peerOwner) : component(peerOwner) {}

    // A "BinaryMessage" carrying `key`. An empty payload is not sent (kResultFalse).
    Steinberg::tresult sendBinary(const char* key, const void* data, uint32_t size) const;
    // An "IntMessage" carrying `key`.
    Steinberg::tresult sendInt(const char* key, Steinberg::int64 value) const;
    // A message `id` carrying the float attribute `key`.
    Steinberg::tresult sendFloat(const char* id, const char* key, double value) const;
    // A name as its bytes (at most `maxBytes`); no name as one zero byte.
    Steinberg::tresult sendName(const char* key, const std::string& name, size_t maxBytes) const;
    // "outparam": a value the processor changed by itself.
    void sendOutParam(int32_t id, double value) const;
    // "UpdateSequencer": the lane records of an engine's lane snapshot, with the kind of update.
    void sendLanes(const uint8_t* laneRecords, uint32_t kind) const;

    // The lane records that `sendLanes` reads, and the payload it sends.
    static constexpr size_t kLaneRecordsSize = 4200;
    static constexpr size_t kLanePayloadSize = 4216;

private:
    const Steinberg::Vst::ComponentBase& component;
};

} // namespace r7qx
