/*
 * Implements the recording handler: each IComponentHandler and IComponentHandler2 callback appends
 * one Call to a mutex-guarded list and reports success. The accessors copy the list out under the
 * same mutex, so it can be read while calls still arrive on other threads.
 */
#include "host/ComponentHandler.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace r7qx::host {

RecordingComponentHandler::RecordingComponentHandler(){
    FUNKNOWN_CTOR} RecordingComponentHandler::~RecordingComponentHandler(){FUNKNOWN_DTOR}

IMPLEMENT_REFCOUNT(RecordingComponentHandler)

    tresult PLUGIN_API RecordingComponentHandler::queryInterface(const TUID _iid, void** obj)
{
    // FUnknown maps to the IComponentHandler base, so both interfaces share one identity and
    // reference count; any other iid clears obj and is refused.
    QUERY_INTERFACE(_iid, obj, FUnknown::iid, IComponentHandler)
    QUERY_INTERFACE(_iid, obj, IComponentHandler::iid, IComponentHandler)
    QUERY_INTERFACE(_iid, obj, IComponentHandler2::iid, IComponentHandler2)
    *obj = nullptr;
    return kNoInterface;
}

void RecordingComponentHandler::record(const Call& call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}

std::vector<RecordingComponentHandler::Call> RecordingComponentHandler::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller reads it without holding the lock.
    return calls_;
}

std::vector<RecordingComponentHandler::Call> RecordingComponentHandler::callsOf(Kind kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> result;
    // Keeps the recorded order among the calls of that kind.
    for (const auto& c : calls_)
        if (c.kind == kind)
            result.push_back(c);
    return result;
}

void RecordingComponentHandler::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

tresult PLUGIN_API RecordingComponentHandler::beginEdit(ParamID id)
{
    // Fields a call does not carry are written as zero.
    record({Kind::BeginEdit, id, 0.0, 0});
    return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::performEdit(ParamID id, ParamValue valueNormalized)
{
    record({Kind::PerformEdit, id, valueNormalized, 0});
    return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::endEdit(ParamID id)
{
    record({Kind::EndEdit, id, 0.0, 0});
    return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::restartComponent(int32 flags)
{
    record({Kind::RestartComponent, 0, 0.0, flags});
    return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::setDirty(TBool state)
{
    // The TBool is stored in flags as 1 or 0.
    record({Kind::SetDirty, 0, 0.0, state ? 1 : 0});
    return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::requestOpenEditor(FIDString /*name*/)
{
    // The editor name is not kept; only that the request happened.
    record({Kind::RequestOpenEditor, 0, 0.0, 0});
    return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::startGroupEdit()
{
    record({Kind::StartGroupEdit, 0, 0.0, 0});
    return kResultOk;
}

tresult PLUGIN_API RecordingComponentHandler::finishGroupEdit()
{
    record({Kind::FinishGroupEdit, 0, 0.0, 0});
    return kResultOk;
}

} // namespace r7qx::host
