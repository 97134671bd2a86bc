// Where the editor keeps its interface scale between openings. The settings file backs it; the
// session store keeps the scale for the life of the process.
#pragma once

namespace r7qx::editor {

class InterfaceScaleStore {
public:
    virtual ~InterfaceScaleStore() = default;
    // The stored scale; 1.0 when none is stored.
    virtual double readInterfaceScale() = 0;
    virtual bool saveInterfaceScale(double scale) = 0;
};

class SessionScaleStore : public InterfaceScaleStore {
public:
    double readInterfaceScale() override { return scale_; }
    bool saveInterfaceScale(double scale) override
    {
        scale_ = scale;
        return true;
    }

private:
    double scale_ = 1.0;
};

// Scales the editor accepts from a store: finite, 0.5 to 2.0; anything else reads as 1.0.
double usableInterfaceScale(double stored);

} // namespace r7qx::editor
