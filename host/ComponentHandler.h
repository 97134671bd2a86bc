// The host's component handler: records every call the controller makes, in order.
#pragma once

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <mutex>
#include <vector>

namespace r7qx::host {

// Serves a controller as both handler interfaces; what it was told is read back through calls and
// callsOf, and dropped with clear.
class RecordingComponentHandler : public Steinberg::Vst::IComponentHandler, public Steinberg::Vst::IComponentHandler2 {
public:
    enum class Kind {
        BeginEdit,
        PerformEdit,
        EndEdit,
        RestartComponent,
        SetDirty,
        RequestOpenEditor,
        StartGroupEdit,
        FinishGroupEdit,
    };

    // One recorded callback; fields its kind does not carry hold zero.
    struct Call {
        Kind kind;
        Steinberg::Vst::ParamID id{0};
        Steinberg::Vst::ParamValue value{0.0}; // PerformEdit: the value
        Steinberg::int32 flags{0};             // RestartComponent: the flags; SetDirty: the state
    };

    RecordingComponentHandler();
    virtual ~RecordingComponentHandler();

    std::vector<Call> calls() const;
    // Only the calls of one kind, in the order they were made.
    std::vector<Call> callsOf(Kind kind) const;
    // Drops everything recorded so far, for instance between steps of a test.
    void clear();

    //--- IComponentHandler ---
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue valueNormalized) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) SMTG_OVERRIDE;

    //--- IComponentHandler2 ---
    Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString name) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API startGroupEdit() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API finishGroupEdit() SMTG_OVERRIDE;

    // Reference counting and queryInterface come from the SDK macros used in the implementation.
    DECLARE_FUNKNOWN_METHODS

private:
    void record(const Call& call);

    // Mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<Call> calls_;
};

} // namespace r7qx::host
