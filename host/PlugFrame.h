// The host's side of an embedded plug-in view: the IPlugFrame that a view asks for a new size,
// offering the host's run loop as hosts on Linux do. Like real hosts, an accepted resize calls
// the view's onSize before resizeView returns.
#pragma once

#include "host/RunLoop.h"

#include "pluginterfaces/gui/iplugview.h"

#include <vector>

namespace r7qx::host {

class PlugFrame : public Steinberg::IPlugFrame {
public:
    // `runLoop` may be null: then the frame offers none.
    explicit PlugFrame(RunLoop* runLoop);
    virtual ~PlugFrame();

    // Whether resizeView accepts (kResultOk) or refuses (kResultFalse).
    void setAcceptResize(bool accept) { acceptResize_ = accept; }
    // Every size asked for, in order.
    const std::vector<Steinberg::ViewRect>& resizeRequests() const { return requests_; }
    void clearRequests() { requests_.clear(); }

    //--- IPlugFrame ---
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) SMTG_OVERRIDE;

    DECLARE_FUNKNOWN_METHODS

private:
    Steinberg::IPtr<RunLoop> runLoop_;
    bool acceptResize_{true};
    std::vector<Steinberg::ViewRect> requests_;
};

} // namespace r7qx::host
