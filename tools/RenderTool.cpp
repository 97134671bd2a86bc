// r7qx_render: loads a VST3 bundle through the project's host, plays notes (or the instrument's
// built-in pattern) at a given tempo, and writes what the plug-in outputs to a WAV file.
#include "host/HostContext.h"
#include "host/PluginInstance.h"
#include "host/PluginModule.h"

#include "pluginterfaces/vst/vstspeaker.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

#ifndef R7QX_DEFAULT_BUNDLE
// Can be set at build time by defining the macro; both the usage text and Options use it.
#define R7QX_DEFAULT_BUNDLE "R7QX.vst3"
#endif

// Bad arguments and parameter names or values the plug-in rejects exit with 2. Load, setup, write
// and process failures, and non-finite output, exit with 1.
constexpr int kUsageError = 2;
constexpr int kRenderError = 1;

const char* const kUsage = R"(usage: r7qx_render [options]

Renders a VST3 instrument through the R7QX host into a WAV file.

  --bundle PATH         plug-in bundle (.vst3 folder) or .so (default: )" R7QX_DEFAULT_BUNDLE R"()
  --out FILE            output WAV file (default: r7qx-render.wav)
  --tempo BPM           host tempo, 20 to 999 (default: 120)
  --length SECONDS      render length in seconds, up to 3600
  --bars N              render length in 4/4 bars at the tempo (default: 4 bars)
  --rate HZ             sample rate, 8000 to 384000 (default: 44100)
  --block N             block size in samples, 1 to 8192 (default: 512)
  --playing             host transport running (default)
  --stopped             host transport stopped
  --note P,S,L[,V]      play MIDI note P (0-127) from beat S for L beats at velocity V
                        (1-127, default 100); repeat for more notes
  --param NAME=VALUE    set a parameter first; NAME is its title or numeric id, VALUE a normalized
                        value 0..1 or the text of a list item (e.g. SyncType=Arp); repeatable
  --pattern             play the built-in pattern: SyncType=Arp, transport running, key 60 held
  --state FILE          load a processor state or a .vstpreset file first
  --host-name NAME      host name reported to the plug-in (default: R7QX Render)
  --mono                ask the plug-in for a mono output
  --format F            float (default), pcm24 or pcm16
  -h, --help            this text
)";

// Start and length are in beats from the start of the render; main turns them into sample
// positions with samplesPerBeat.
struct NoteSpec {
    int pitch;
    double startBeats;
    double lengthBeats;
    int velocity;
};

struct ParamSpec {
    std::string name;
    std::string value;
    bool optional{false}; // --pattern's SyncType: warn instead of failing when absent
};

struct Options {
    std::string bundle{R7QX_DEFAULT_BUNDLE};
    std::string out{"r7qx-render.wav"};
    double tempo{120.0};
    // -1 means not given. parseArguments refuses both at once, and main falls back to 4 bars when
    // neither is set.
    double seconds{-1.0};
    double bars{-1.0};
    double rate{44100.0};
    int block{512};
    bool playing{true};
    std::vector<NoteSpec> notes;
    std::vector<ParamSpec> params;
    bool pattern{false};
    std::string state;
    std::string hostName{"R7QX Render"};
    bool mono{false};
    // A libsndfile major format ORed with its sample subtype; --format only swaps the subtype.
    int format{SF_FORMAT_WAV | SF_FORMAT_FLOAT};
};

// The whole string must parse: "", "1.5x", "inf", "nan" and values that overflow are refused.
// `out` is written only on success.
bool parseDouble(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// Base 10, with both bounds inclusive. "0x10" is refused because parsing stops at the 'x'.
bool parseInt(const std::string& text, long min, long max, long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || v < min || v > max)
        return false;
    out = v;
    return true;
}

// Empty fields are kept, so "60,,1" gives three parts with an empty middle, which the number
// parsers then refuse.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const auto pos = text.find(sep, start);
        parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos)
            return parts;
        start = pos + 1;
    }
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "r7qx_render: %s\n(see r7qx_render --help)\n", message.c_str());
    return kUsageError;
}

// Returns 0 on success, else the exit code (after printing the reason); -1 for --help.
int parseArguments(int argc, char** argv, Options& o)
{
    // Later options override earlier ones, while each --note and --param adds another entry.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument whatever it looks like, so "--out --mono" writes to a file
        // named "--mono".
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help")
            return -1;
        if (arg == "--playing") {
            o.playing = true;
            continue;
        }
        if (arg == "--stopped") {
            o.playing = false;
            continue;
        }
        if (arg == "--pattern") {
            o.pattern = true;
            continue;
        }
        if (arg == "--mono") {
            o.mono = true;
            continue;
        }

        const bool takesValue = arg == "--bundle" || arg == "--out" || arg == "--tempo" || arg == "--length" ||
                                arg == "--bars" || arg == "--rate" || arg == "--block" || arg == "--note" ||
                                arg == "--param" || arg == "--state" || arg == "--host-name" || arg == "--format";
        if (!takesValue)
            return usageError("unknown option '" + arg + "'");
        if (!value(v))
            return usageError(arg + " needs a value");

        if (arg == "--bundle")
            o.bundle = v;
        else if (arg == "--out")
            o.out = v;
        else if (arg == "--state")
            o.state = v;
        else if (arg == "--host-name")
            o.hostName = v;
        else if (arg == "--tempo") {
            if (!parseDouble(v, o.tempo) || o.tempo < 20.0 || o.tempo > 999.0)
                return usageError("--tempo must be a number from 20 to 999, not '" + v + "'");
        } else if (arg == "--length") {
            if (!parseDouble(v, o.seconds) || o.seconds <= 0.0 || o.seconds > 3600.0)
                return usageError("--length must be seconds above 0 and up to 3600, not '" + v + "'");
        } else if (arg == "--bars") {
            if (!parseDouble(v, o.bars) || o.bars <= 0.0 || o.bars > 10000.0)
                return usageError("--bars must be a number above 0, not '" + v + "'");
        } else if (arg == "--rate") {
            if (!parseDouble(v, o.rate) || o.rate < 8000.0 || o.rate > 384000.0)
                return usageError("--rate must be from 8000 to 384000 Hz, not '" + v + "'");
        } else if (arg == "--block") {
            long b = 0;
            if (!parseInt(v, 1, 8192, b))
                return usageError("--block must be an integer from 1 to 8192, not '" + v + "'");
            o.block = static_cast<int>(b);
        } else if (arg == "--note") {
            const auto parts = split(v, ',');
            long pitch = 0, velocity = 100;
            NoteSpec n{};
            // All checks happen before anything is stored, so a bad --note adds nothing; velocity
            // stays 100 when only three fields are given.
            if ((parts.size() != 3 && parts.size() != 4) || !parseInt(parts[0], 0, 127, pitch) ||
                !parseDouble(parts[1], n.startBeats) || n.startBeats < 0.0 || !parseDouble(parts[2], n.lengthBeats) ||
                n.lengthBeats <= 0.0 || (parts.size() == 4 && !parseInt(parts[3], 1, 127, velocity)))
                return usageError("--note wants PITCH,START,LENGTH[,VELOCITY] (pitch 0-127, beats >= 0, "
                                  "length > 0, velocity 1-127), not '" +
                                  v + "'");
            n.pitch = static_cast<int>(pitch);
            n.velocity = static_cast<int>(velocity);
            o.notes.push_back(n);
        } else if (arg == "--param") {
            const auto eq = v.find('=');
            // Only the first '=' splits, so the value may itself contain '='; both name and value
            // must be non-empty.
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
                return usageError("--param wants NAME=VALUE, not '" + v + "'");
            o.params.push_back({v.substr(0, eq), v.substr(eq + 1)});
        } else if (arg == "--format") {
            if (v == "float")
                o.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            else if (v == "pcm24")
                o.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
            else if (v == "pcm16")
                o.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            else
                return usageError("--format must be float, pcm24 or pcm16, not '" + v + "'");
        }
    }
    if (o.seconds > 0.0 && o.bars > 0.0)
        return usageError("give --length or --bars, not both");
    // --pattern forces the transport to run even after --stopped. Its SyncType goes first in the
    // list, so an explicit --param SyncType is resolved and applied after it.
    if (o.pattern) {
        o.playing = true;
        o.params.insert(o.params.begin(), {"SyncType", "Arp", true});
    }
    return 0;
}

// Finds a parameter by title or numeric id. Returns false when there is none.
bool findParameter(IEditController* controller, const std::string& name, ParameterInfo& found)
{
    if (!controller)
        return false;
    long numericId = -1;
    // A numeric name is matched against ids and still compared as a title. The first parameter in
    // index order that matches either way wins, and entries whose info cannot be read are skipped.
    const bool byId = parseInt(name, 0, 0x7FFFFFFF, numericId);
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk)
            continue;
        if ((byId && info.id == static_cast<ParamID>(numericId)) || r7qx::host::toUtf8(info.title) == name) {
            found = info;
            return true;
        }
    }
    return false;
}

struct TimedEvent {
    int64 sample;
    bool on;
    int pitch;
    int velocity;
};

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (const int rc = parseArguments(argc, argv, o); rc != 0) {
        if (rc == -1) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        return rc;
    }

    std::string error;
    // The order is module, host context, instance, optional state and parameter resolution; all of
    // it finishes before any audio setup or processing.
    auto module = r7qx::host::PluginModule::load(o.bundle, error);
    if (!module) {
        std::fprintf(stderr, "r7qx_render: %s\n", error.c_str());
        return kRenderError;
    }
    // owned() adopts the object's initial reference, so the IPtr is its only owner here.
    IPtr<r7qx::host::HostContext> context = owned(new r7qx::host::HostContext(o.hostName));
    auto instance = r7qx::host::PluginInstance::create(*module, *context, error);
    if (!instance) {
        std::fprintf(stderr, "r7qx_render: %s\n", error.c_str());
        return kRenderError;
    }

    // The state is loaded before parameters are resolved and applied, so an explicit --param takes
    // precedence over the state's value.
    if (!o.state.empty() && !instance->loadStateFile(o.state, error)) {
        std::fprintf(stderr, "r7qx_render: %s\n", error.c_str());
        return kRenderError;
    }

    // Parameters: resolve everything before processing starts.
    struct ResolvedParam {
        ParamID id;
        ParamValue value;
    };
    std::vector<ResolvedParam> resolved;
    for (const auto& p : o.params) {
        ParameterInfo info{};
        if (!findParameter(instance->controller(), p.name, info)) {
            if (p.optional) {
                std::fprintf(stderr, "r7qx_render: note: the plug-in has no parameter '%s'; left as it is\n",
                             p.name.c_str());
                continue;
            }
            std::fprintf(stderr, "r7qx_render: the plug-in has no parameter '%s'\n", p.name.c_str());
            return kUsageError;
        }
        ParamValue value = 0.0;
        double number = 0.0;
        // A value that parses as a number is never looked up as list text, so "1" is always the
        // normalized value 1.0.
        if (parseDouble(p.value, number)) {
            if (number < 0.0 || number > 1.0) {
                std::fprintf(stderr, "r7qx_render: value of '%s' must be normalized (0..1), not %s\n", p.name.c_str(),
                             p.value.c_str());
                return kUsageError;
            }
            value = number;
        } else {
            String128 text{};
            r7qx::host::toString128(p.value, text);
            if (instance->controller()->getParamValueByString(info.id, text, value) != kResultOk ||
                !std::isfinite(value) || value < 0.0 || value > 1.0) {
                std::fprintf(stderr, "r7qx_render: parameter '%s' has no value '%s'\n", p.name.c_str(),
                             p.value.c_str());
                return kUsageError;
            }
        }
        resolved.push_back({info.id, value});
    }

    // With the defaults, 4 bars x 4 beats x 60 / 120 BPM gives 8 seconds, which is 352800 frames
    // at 44100 Hz.
    const double seconds = o.seconds > 0.0 ? o.seconds : (o.bars > 0.0 ? o.bars : 4.0) * 4.0 * 60.0 / o.tempo;
    // A very short length still renders at least one frame.
    const int64 totalFrames = std::max<int64>(1, static_cast<int64>(std::llround(seconds * o.rate)));
    const double samplesPerBeat = o.rate * 60.0 / o.tempo;

    std::vector<TimedEvent> events;
    auto addNote = [&](const NoteSpec& n) {
        // At 120 BPM and 44100 Hz a beat is 22050 samples. "--note 60,1,0.5" gives a note-on at
        // sample 22050 and a note-off at llround(1.5 x 22050) = 33075.
        events.push_back({static_cast<int64>(std::llround(n.startBeats * samplesPerBeat)), true, n.pitch, n.velocity});
        events.push_back(
            {static_cast<int64>(std::llround((n.startBeats + n.lengthBeats) * samplesPerBeat)), false, n.pitch, 0});
    };
    if (o.pattern)
        addNote({60, 0.0, seconds * o.tempo / 60.0 + 1.0, 100}); // held past the end
    for (const auto& n : o.notes)
        addNote(n);
    // Offs before ons at the same sample, so a repeated note retriggers.
    std::stable_sort(events.begin(), events.end(), [](const TimedEvent& a, const TimedEvent& b) {
        // Events are ordered by sample, with a note-off first at a tie. The stable sort keeps the
        // insertion order of everything else.
        return a.sample != b.sample ? a.sample < b.sample : (!a.on && b.on);
    });

    // The bus arrangement is asked for while the plug-in is still inactive, before setupProcessing
    // and activation.
    if (o.mono && instance->setBusArrangements({SpeakerArr::kMono}) != kResultTrue) {
        std::fprintf(stderr, "r7qx_render: the plug-in refuses a mono output\n");
        return kRenderError;
    }
    if (instance->setupProcessing(o.rate, o.block, kOffline) != kResultOk) {
        std::fprintf(stderr, "r7qx_render: the plug-in refuses %.0f Hz with blocks of %d\n", o.rate, o.block);
        return kRenderError;
    }
    if (instance->setActive(true) != kResultOk) {
        std::fprintf(stderr, "r7qx_render: the plug-in failed to activate\n");
        return kRenderError;
    }
    // Read after activation, once the arrangement and setup have settled the output bus.
    const int channels = instance->outputChannelCount(0);
    if (channels <= 0) {
        std::fprintf(stderr, "r7qx_render: the plug-in has no audio output\n");
        return kRenderError;
    }

    SF_INFO sfInfo{};
    // libsndfile takes an integer rate, so a fractional --rate is rounded.
    sfInfo.samplerate = static_cast<int>(std::lround(o.rate));
    sfInfo.channels = channels;
    sfInfo.format = o.format;
    SNDFILE* file = sf_open(o.out.c_str(), SFM_WRITE, &sfInfo);
    if (!file) {
        std::fprintf(stderr, "r7qx_render: cannot write %s: %s\n", o.out.c_str(), sf_strerror(nullptr));
        return kRenderError;
    }

    auto& transport = instance->transport();
    // The transport and the parameter values are set before the first process call, so the first
    // block already sees them.
    transport.tempo = o.tempo;
    transport.playing = o.playing;
    for (const auto& p : resolved) {
        // Each value goes both to the controller and into the processor's input parameter changes.
        instance->controller()->setParamNormalized(p.id, p.value);
        instance->inputParameterChanges().add(p.id, 0, p.value);
    }

    // Sized for a full block; a shorter last block uses only its first n frames.
    std::vector<float> interleaved(static_cast<size_t>(o.block) * static_cast<size_t>(channels));
    size_t nextEvent = 0;
    int64 done = 0;
    int64 nonFinite = 0;
    int64 midiOut = 0;
    double peak = 0.0, sumSquares = 0.0;
    double runLoopMs = 0.0;
    bool processFailed = false;
    while (done < totalFrames) {
        // 352800 frames in blocks of 512 make 689 full blocks and one last block of 32 frames.
        const int32 n = static_cast<int32>(std::min<int64>(o.block, totalFrames - done));
        // Sends every event falling inside this block. An on at 22050 arrives in the block
        // starting at 22016 with offset 34. Events at or after totalFrames are never sent.
        for (; nextEvent < events.size() && events[nextEvent].sample < done + n; ++nextEvent) {
            const auto& e = events[nextEvent];
            const int32 offset = static_cast<int32>(std::max<int64>(0, e.sample - done));
            if (e.on)
                instance->inputEvents().addNoteOn(offset, 0, static_cast<int16>(e.pitch), e.velocity / 127.f);
            else
                instance->inputEvents().addNoteOff(offset, 0, static_cast<int16>(e.pitch));
        }
        if (instance->process(n) != kResultOk) {
            processFailed = true;
            break;
        }
        // Counted only for the summary line.
        midiOut += static_cast<int64>(instance->outputEvents().size());
        for (int32 i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch) {
                float s = instance->output(0, ch)[i];
                // A non-finite sample is written as 0 and counted; the render still completes, but
                // the exit code becomes 1.
                if (!std::isfinite(s)) {
                    ++nonFinite;
                    s = 0.f;
                }
                peak = std::max(peak, static_cast<double>(std::fabs(s)));
                sumSquares += static_cast<double>(s) * s;
                interleaved[static_cast<size_t>(i) * channels + ch] = s;
            }
        // A short write aborts and closes the file, which keeps whatever was already written.
        if (sf_writef_float(file, interleaved.data(), n) != n) {
            std::fprintf(stderr, "r7qx_render: writing %s failed: %s\n", o.out.c_str(), sf_strerror(file));
            sf_close(file);
            return kRenderError;
        }
        done += n;
        // The host's main thread between blocks: run-loop timers advance with the audio.
        runLoopMs += n * 1000.0 / o.rate;
        const auto wholeMs = static_cast<uint64_t>(runLoopMs);
        context->runLoop().advance(wholeMs);
        runLoopMs -= static_cast<double>(wholeMs);
    }
    // The file is closed before any failure report, so a failed process call still leaves the
    // frames done so far on disk.
    sf_close(file);
    instance->setActive(false);

    if (processFailed) {
        std::fprintf(stderr, "r7qx_render: the plug-in's process call failed after %lld frames\n",
                     static_cast<long long>(done));
        return kRenderError;
    }
    // done is at least one block here, because a failing first process call returns above, so the
    // division never divides by zero.
    const double rms = std::sqrt(sumSquares / static_cast<double>(done * channels));
    // A peak of 0.5 reports as -6.0 dBFS, and silence reports as -inf.
    auto dbfs = [](double v) { return v > 0.0 ? 20.0 * std::log10(v) : -INFINITY; };
    std::printf("r7qx_render: %lld frames (%.2f s, %d channel%s, %.0f Hz, tempo %.1f, transport %s) -> %s\n",
                static_cast<long long>(done), done / o.rate, channels, channels == 1 ? "" : "s", o.rate, o.tempo,
                o.playing ? "playing" : "stopped", o.out.c_str());
    std::printf("r7qx_render: peak %.1f dBFS, rms %.1f dBFS, %lld MIDI events out\n", dbfs(peak), dbfs(rms),
                static_cast<long long>(midiOut));
    if (nonFinite > 0) {
        std::fprintf(stderr, "r7qx_render: the plug-in produced %lld non-finite samples (written as 0)\n",
                     static_cast<long long>(nonFinite));
        return kRenderError;
    }
    return 0;
}
