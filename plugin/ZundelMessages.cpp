// The processor's connection to its controller and the queue of small edits (main thread). What
// arrives is routed by ProcessorMessages; what goes out is sent by ProcessorReport.
#include "plugin/Zundel.h"

#include "pluginterfaces/vst/ivstmessage.h"

namespace Steinberg {
namespace Vst {

using r7qx::EngineCommandKind;

void Zundel::postCommand(EngineCommandKind kind, int32 a, int32 b, double value)
{
    MainThreadGate::Scope gate;
    const r7qx::EngineCommand command{uiEngine, kind, a, b, value};
    if (mainMayHoldEngine())
        editGate.runExclusiveNow([&] { r7qx::applyEngineCommand(command); });
    else if (!engineCommands.push(command))
        editGate.run([&] { r7qx::applyEngineCommand(command); });
}

// The gate's drain: at a block's start on the audio thread, or on the main thread holding the
// engine.
void Zundel::drainCommands(void* processor)
{
    static_cast<Zundel*>(processor)->engineCommands.drain(
        [](const r7qx::EngineCommand& c) { r7qx::applyEngineCommand(c); });
}

tresult PLUGIN_API Zundel::connect(IConnectionPoint* other)
{
    MainThreadGate::Scope gate;
    return AudioEffect::connect(other);
}

tresult PLUGIN_API Zundel::disconnect(IConnectionPoint* other)
{
    MainThreadGate::Scope gate;
    return AudioEffect::disconnect(other);
}

tresult PLUGIN_API Zundel::notify(IMessage* message)
{
    if (!message)
        return kInvalidArgument;
    MainThreadGate::Scope gate;
    return messages.notify(message);
}

} // namespace Vst
} // namespace Steinberg
