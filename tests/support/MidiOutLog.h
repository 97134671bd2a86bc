// The notes a bundle sent on its MIDI output, as a test host logs them: each at its absolute
// sample, with the checks every MIDI-out test makes of the log.
#pragma once

#include "pluginterfaces/vst/ivstevents.h"

#include <sstream>
#include <string>
#include <vector>

namespace r7qx::test {

struct OutEvent {
    long sample;
    bool on;
    int pitch;
    int velocity = 0; // 0 to 127
    bool operator==(const OutEvent& o) const
    {
        return sample == o.sample && on == o.on && pitch == o.pitch && velocity == o.velocity;
    }
};

inline std::string describe(const OutEvent& e)
{
    std::ostringstream s;
    s << (e.on ? "on " : "off ") << e.pitch << " v" << e.velocity << " at " << e.sample;
    return s.str();
}

// The note-on or note-off `e` of a block that starts at sample `at`, appended to `log`.
inline void logNote(const Steinberg::Vst::Event& e, long at, std::vector<OutEvent>& log)
{
    using Steinberg::Vst::Event;
    if (e.type == Event::kNoteOnEvent)
        log.push_back({at + e.sampleOffset, true, e.noteOn.pitch, static_cast<int>(e.noteOn.velocity * 127.f + 0.5f)});
    else if (e.type == Event::kNoteOffEvent)
        log.push_back(
            {at + e.sampleOffset, false, e.noteOff.pitch, static_cast<int>(e.noteOff.velocity * 127.f + 0.5f)});
}

// One note-off per note-on, none without one, (with allEnded) nothing left sounding and (with
// sameOffVelocity) every note-off at one velocity. Empty when the log has none of these faults.
inline std::string pairingFaults(const std::vector<OutEvent>& log, bool allEnded, bool sameOffVelocity)
{
    std::string faults;
    bool sounding[128] = {};
    int offVelocity = -1;
    for (const OutEvent& e : log) {
        if (e.on && sounding[e.pitch])
            faults += "second note-on: " + describe(e) + "; ";
        if (!e.on && !sounding[e.pitch])
            faults += "extra note-off: " + describe(e) + "; ";
        if (sameOffVelocity && !e.on && offVelocity >= 0 && e.velocity != offVelocity)
            faults += "another note-off velocity: " + describe(e) + "; ";
        if (!e.on)
            offVelocity = e.velocity;
        sounding[e.pitch] = e.on;
    }
    if (allEnded)
        for (int p = 0; p < 128; ++p)
            if (sounding[p])
                faults += "note " + std::to_string(p) + " never ended; ";
    return faults;
}

} // namespace r7qx::test
