/*
 * Parses and builds .vstpreset files over a ByteCursor. parse checks the header, then opens a
 * second cursor at the list offset. It turns the first Comp and Cont entries into pointers into
 * the caller's buffer, filling a local Parsed that is copied to `out` only on success. build works
 * out every offset from the sizes first, then writes the header, component, controller and list in
 * that order.
 */
#include "formats/VstPresetFile.h"

#include "formats/ByteCursor.h"

#include <cstring>

namespace r7qx {

namespace {

// Writes the low word first, then the high word.
void putI64(std::vector<uint8_t>& out, uint64_t v)
{
    putU32(out, static_cast<uint32_t>(v));
    putU32(out, static_cast<uint32_t>(v >> 32));
}

void putId(std::vector<uint8_t>& out, const char* id)
{
    out.insert(out.end(), id, id + 4);
}

// A chunk entry whose whole range lies in the file.
bool chunkInFile(int64_t offset, int64_t size, size_t fileSize)
{
    // Checks by subtraction rather than offset + size, so the sum never has to be formed. With a
    // 100-byte file, offset 90 and size 20 fail because 20 > 100 - 90.
    const auto limit = static_cast<uint64_t>(fileSize);
    return offset >= 0 && size >= 0 && static_cast<uint64_t>(offset) <= limit &&
           static_cast<uint64_t>(size) <= limit - static_cast<uint64_t>(offset);
}

} // namespace

bool VstPresetFile::parse(const uint8_t* data, size_t size, Parsed& out)
{
    if (!data || size < kHeaderSize || std::memcmp(data, "VST3", 4) != 0)
        return false;
    ByteCursor in(data, size);
    in.skip(4);
    int32_t version = 0;
    const uint8_t* classId = nullptr;
    int64_t listOffset = 0;
    if (!in.i32(version) || version < 1 || !in.bytes(kClassIdSize, classId) || !in.i64(listOffset))
        return false;
    // The list needs its id and count inside the file, after the header.
    if (listOffset < static_cast<int64_t>(kHeaderSize) || static_cast<uint64_t>(listOffset) > size - 8)
        return false;
    // size is at least kHeaderSize here, so the size - 8 check cannot wrap. The list cursor sees
    // only the bytes from the list onward.
    ByteCursor list(data + listOffset, size - static_cast<size_t>(listOffset));
    const uint8_t* listId = nullptr;
    int32_t count = 0;
    if (!list.bytes(4, listId) || std::memcmp(listId, "List", 4) != 0 || !list.i32(count) || count < 1)
        return false;
    // Entries past 128 are ignored rather than refused.
    if (count > kMaxEntries)
        count = kMaxEntries;

    Parsed parsed;
    parsed.classId.assign(reinterpret_cast<const char*>(classId), kClassIdSize);
    int32_t entries = 0;
    for (; entries < count; ++entries) {
        const uint8_t* id = nullptr;
        int64_t offset = 0;
        int64_t chunkSize = 0;
        // A list cut short ends where its last whole entry does, as the SDK reads it.
        if (!list.bytes(4, id) || !list.i64(offset) || !list.i64(chunkSize))
            break;
        Chunk* target = nullptr;
        if (std::memcmp(id, "Comp", 4) == 0)
            target = &parsed.component;
        else if (std::memcmp(id, "Cont", 4) == 0)
            target = &parsed.controller;
        // Unknown ids, and repeats of an id already taken, are skipped with no range check; only
        // the first Comp and Cont are validated.
        if (!target || target->present)
            continue;
        if (!chunkInFile(offset, chunkSize, size))
            return false;
        target->present = true;
        target->offset = static_cast<size_t>(offset);
        target->size = static_cast<size_t>(chunkSize);
        target->data = data + target->offset;
    }
    // entries is 0 only when the very first entry was cut short.
    if (entries == 0 || !parsed.component.present)
        return false;
    out = parsed;
    return true;
}

std::vector<uint8_t> VstPresetFile::build(const std::string& classId, const uint8_t* component, size_t componentSize,
                                          const uint8_t* controller, size_t controllerSize)
{
    std::vector<uint8_t> out;
    if (classId.size() != kClassIdSize || !component || componentSize == 0 || (controllerSize > 0 && !controller))
        return out;
    // Example: a 100-byte component and no controller give componentOffset 48, listOffset 148 and
    // a 176-byte file (148 + 8 + one 20-byte entry).
    const uint64_t componentOffset = kHeaderSize;
    const uint64_t controllerOffset = componentOffset + componentSize;
    const uint64_t listOffset = controllerOffset + controllerSize;
    out.reserve(static_cast<size_t>(listOffset) + 8 + 2 * kListEntrySize);
    putId(out, "VST3");
    putU32(out, 1);
    out.insert(out.end(), classId.begin(), classId.end());
    putI64(out, listOffset);
    out.insert(out.end(), component, component + componentSize);
    if (controllerSize > 0)
        out.insert(out.end(), controller, controller + controllerSize);
    putId(out, "List");
    putU32(out, controllerSize > 0 ? 2 : 1);
    putId(out, "Comp");
    putI64(out, componentOffset);
    putI64(out, componentSize);
    if (controllerSize > 0) {
        putId(out, "Cont");
        putI64(out, controllerOffset);
        putI64(out, controllerSize);
    }
    return out;
}

} // namespace r7qx
