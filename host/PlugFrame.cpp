/*
 * Implements the plug frame's reference counting and interface lookup, and forwards IRunLoop to
 * the loop given at construction. resizeView records each request, and only when resizes are
 * accepted does it call the view's onSize before returning.
 */
#include "host/PlugFrame.h"

using namespace Steinberg;

namespace r7qx::host {

PlugFrame::PlugFrame(RunLoop* runLoop)
    : runLoop_(runLoop){FUNKNOWN_CTOR}

      PlugFrame::~PlugFrame(){FUNKNOWN_DTOR}

      IMPLEMENT_REFCOUNT(PlugFrame)

          tresult PLUGIN_API PlugFrame::queryInterface(const TUID _iid, void** obj)
{
    QUERY_INTERFACE(_iid, obj, FUnknown::iid, IPlugFrame)
    QUERY_INTERFACE(_iid, obj, IPlugFrame::iid, IPlugFrame)
    if (runLoop_ && FUnknownPrivate::iidEqual(_iid, Linux::IRunLoop::iid))
        return runLoop_->queryInterface(_iid, obj);
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API PlugFrame::resizeView(IPlugView* view, ViewRect* newSize)
{
    if (!view || !newSize)
        return kInvalidArgument;
    // Recorded before the accept check, so refused sizes also appear in resizeRequests.
    requests_.push_back(*newSize);
    if (!acceptResize_)
        return kResultFalse;
    view->onSize(newSize);
    return kResultOk;
}

} // namespace r7qx::host
