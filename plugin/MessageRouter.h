// Routes one message attribute through a table: key -> payload check -> handler. A key present
// with a payload that fails its check counts as absent, so the walk goes on with the next route.
// Tables are walked in their order; which routes end the walk is the caller's choice
// (`routeFirst` or `routeEvery`), since the protocol mixes both within one message id.
#pragma once

#include "pluginterfaces/vst/ivstattributes.h"

#include <cstddef>
#include <cstdint>

namespace r7qx {

enum class RouteResult {
    Ok,
    False,
    Unhandled, // the SDK base answers
};

// What a matching route receives: the payload of its attribute kind.
struct MessageArgs {
    const uint8_t* data;
    uint32_t size;
    Steinberg::int64 integer;
    double number;
};

enum class AttributeKind { Binary, Int, Float };

template <class Target>
struct MessageRoute {
    const char* key;
    // Binary payloads: the exact size (0: any), and the least size.
    uint32_t exactSize;
    uint32_t minSize;
    RouteResult (*handle)(Target&, const MessageArgs&);
    // The payload names a file the handler opens or writes.
    bool carriesPath = false;
};

// The attribute `key` of `kind`, when present with an acceptable payload.
inline bool readRouteArgs(Steinberg::Vst::IAttributeList* a, AttributeKind kind, const char* key, uint32_t exactSize,
                          uint32_t minSize, MessageArgs& args)
{
    using Steinberg::kResultOk;
    args = MessageArgs{nullptr, 0, 0, 0.0};
    switch (kind) {
    case AttributeKind::Binary: {
        const void* p = nullptr;
        Steinberg::uint32 n = 0;
        if (a->getBinary(key, p, n) != kResultOk)
            return false;
        if ((exactSize != 0 && n != exactSize) || n < minSize)
            return false;
        args.data = static_cast<const uint8_t*>(p);
        args.size = n;
        return true;
    }
    case AttributeKind::Int:
        return a->getInt(key, args.integer) == kResultOk;
    case AttributeKind::Float:
        return a->getFloat(key, args.number) == kResultOk;
    }
    return false;
}

// The first route whose key is present with an acceptable payload handles the message; false
// when none matched.
template <class Target, size_t N>
bool routeFirst(Steinberg::Vst::IAttributeList* a, AttributeKind kind, const MessageRoute<Target> (&table)[N],
                Target& target, RouteResult& result)
{
    MessageArgs args{};
    for (const MessageRoute<Target>& r : table) {
        if (!readRouteArgs(a, kind, r.key, r.exactSize, r.minSize, args))
            continue;
        result = r.handle(target, args);
        return true;
    }
    return false;
}

// Every route whose key is present with an acceptable payload, in table order; returns how many.
template <class Target, size_t N>
int routeEvery(Steinberg::Vst::IAttributeList* a, AttributeKind kind, const MessageRoute<Target> (&table)[N],
               Target& target)
{
    MessageArgs args{};
    int count = 0;
    for (const MessageRoute<Target>& r : table) {
        if (!readRouteArgs(a, kind, r.key, r.exactSize, r.minSize, args))
            continue;
        r.handle(target, args);
        ++count;
    }
    return count;
}

} // namespace r7qx
