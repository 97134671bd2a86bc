// The processor's receiver of messages: each id's keys in one table (key -> payload check ->
// handler), walked in the protocol's order. Main thread, called by `Zundel::notify` with the
// module's main-thread gate held.
#pragma once

#include "plugin/MessageRouter.h"
#include "plugin/ProcessorReport.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <cstdint>
#include <vector>

namespace Steinberg {
namespace Vst {
class Zundel;
}
} // namespace Steinberg

namespace r7qx {

class ProcessorMessages {
public:
    ProcessorMessages(Steinberg::Vst::Zundel& processor, ProcessorReport& report)
        : processor_(processor), report_(report)
    {}

    // The result for the host; a message no route handles goes to the SDK base.
    Steinberg::tresult notify(Steinberg::Vst::IMessage* message);

    // The table handlers reach the processor through these.
    Steinberg::Vst::Zundel& processor() { return processor_; }
    ProcessorReport& report() { return report_; }
    const ControllerSender& sender() const { return report_.sender(); }
    int32_t savedPresetIndex() const { return savedPresetIndex_; }
    void setSavedPresetIndex(int32_t index) { savedPresetIndex_ = index; }

    // The tables' handlers, defined beside the tables.
    struct Handlers;

    // A key the tables route: the message id and attribute kind it comes with, and whether its
    // payload names a file that is opened or written.
    struct RoutedKey {
        const char* id;
        AttributeKind kind;
        const char* key;
        bool carriesPath;
    };
    // Every key of the tables, in table order (a key in two tables comes twice).
    static std::vector<RoutedKey> routedKeys();

private:
    Steinberg::tresult handleBinary(Steinberg::Vst::IAttributeList* attributes, Steinberg::Vst::IMessage* message);
    Steinberg::tresult handleFloat(Steinberg::Vst::IAttributeList* attributes);
    Steinberg::tresult handleInt(Steinberg::Vst::IAttributeList* attributes, Steinberg::Vst::IMessage* message);
    Steinberg::tresult base(Steinberg::Vst::IMessage* message);

    Steinberg::Vst::Zundel& processor_;
    ProcessorReport& report_;
    // "savecurrentpresetindex": kept for the editor, answered to "getcurrentpresetindex".
    int32_t savedPresetIndex_{0};
};

} // namespace r7qx
