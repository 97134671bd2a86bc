/*
 * Keeps a table of registered classes, each stored both as an 8-bit PClassInfo2 and as a unicode
 * PClassInfoW, and answers the three factory interfaces from that table. Each registerClass
 * overload fills both forms from whichever form it is given. createInstance finds the entry by
 * class id, calls its creator and asks the new object for the requested interface. The factory
 * holds one reference to the host context from setHostContext until that context is replaced or
 * the factory is destroyed.
 */
#include "platform/vst3/PluginFactory.h"

#include <cstring>

namespace Steinberg {

// The destructor clears this only while it still points at the factory being destroyed.
IPluginFactory* gPluginFactory = nullptr;

CPluginFactory::CPluginFactory(const PFactoryInfo& info)
    : factoryInfo(info){FUNKNOWN_CTOR}

      CPluginFactory::~CPluginFactory()
{
    if (gPluginFactory == this)
        gPluginFactory = nullptr;
    // Passing nullptr drops the host context reference the factory still holds.
    setHostContext(nullptr);
    FUNKNOWN_DTOR
}

IMPLEMENT_REFCOUNT(CPluginFactory)

tresult PLUGIN_API CPluginFactory::queryInterface(FIDString _iid, void** obj)
{
    QUERY_INTERFACE(_iid, obj, IPluginFactory::iid, IPluginFactory)
    QUERY_INTERFACE(_iid, obj, IPluginFactory2::iid, IPluginFactory2)
    QUERY_INTERFACE(_iid, obj, IPluginFactory3::iid, IPluginFactory3)
    QUERY_INTERFACE(_iid, obj, FUnknown::iid, IPluginFactory)
    *obj = nullptr;
    return kNoInterface;
}

namespace {
// The unicode class texts are narrowed to the 8-bit infos; non-ASCII units become '?'.
void toString8(char8* dst, const char16* src, int32 capacity)
{
    int32 i = 0;
    for (; src && src[i] != 0 && i < capacity - 1; ++i)
        dst[i] = src[i] < 0x80 ? static_cast<char8>(src[i]) : '?';
    dst[i] = 0;
}
} // namespace

bool CPluginFactory::addEntry(ClassEntry entry)
{
    // Duplicates are found by the 8-bit cid, which every overload fills. A class registered in one
    // form therefore blocks the same id in another form. Entries without a creator are refused as
    // well.
    if (!entry.createFunc || isClassRegistered(FUID::fromTUID(entry.info8.cid)))
        return false;
    classes.push_back(entry);
    return true;
}

bool CPluginFactory::registerClass(const PClassInfo* info, CreateFunction createFunc, void* context)
{
    if (!info)
        return false;
    ClassEntry entry;
    // PClassInfo has only cid, cardinality, category and name. The other PClassInfo2 fields of
    // info8 are not set here, and info16 is built from the 8-bit form.
    memcpy(entry.info8.cid, info->cid, sizeof(TUID));
    entry.info8.cardinality = info->cardinality;
    strncpy8(entry.info8.category, info->category, PClassInfo::kCategorySize);
    strncpy8(entry.info8.name, info->name, PClassInfo::kNameSize);
    entry.info16.fromAscii(entry.info8);
    entry.createFunc = createFunc;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context)
{
    if (!info)
        return false;
    ClassEntry entry;
    entry.info8 = *info;
    entry.info16.fromAscii(*info);
    entry.createFunc = createFunc;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context)
{
    if (!info)
        return false;
    ClassEntry entry;
    // The unicode info is stored as given and narrowed into info8, with non-ASCII units becoming
    // '?'. isUnicode then makes both 8-bit getters refuse this entry.
    entry.info16 = *info;
    memcpy(entry.info8.cid, info->cid, sizeof(TUID));
    entry.info8.cardinality = info->cardinality;
    strncpy8(entry.info8.category, info->category, PClassInfo::kCategorySize);
    toString8(entry.info8.name, info->name, PClassInfo::kNameSize);
    entry.info8.classFlags = info->classFlags;
    strncpy8(entry.info8.subCategories, info->subCategories, PClassInfo2::kSubCategoriesSize);
    toString8(entry.info8.vendor, info->vendor, PClassInfo2::kVendorSize);
    toString8(entry.info8.version, info->version, PClassInfo2::kVersionSize);
    toString8(entry.info8.sdkVersion, info->sdkVersion, PClassInfo2::kVersionSize);
    entry.isUnicode = true;
    entry.createFunc = createFunc;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::isClassRegistered(const FUID& cid) const
{
    for (const auto& entry : classes)
        if (FUID::fromTUID(entry.info8.cid) == cid)
            return true;
    return false;
}

void CPluginFactory::removeAllClasses()
{
    classes.clear();
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    memcpy(info, &factoryInfo, sizeof(PFactoryInfo));
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses()
{
    return static_cast<int32>(classes.size());
}

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    if (!info)
        return kInvalidArgument;
    if (index < 0 || index >= countClasses())
        return kInvalidArgument;
    const auto& entry = classes[static_cast<size_t>(index)];
    // A unicode-registered class answers this query with an emptied info and kResultFalse, not
    // with its narrowed copy.
    if (entry.isUnicode) {
        *info = PClassInfo();
        return kResultFalse;
    }
    memcpy(info->cid, entry.info8.cid, sizeof(TUID));
    info->cardinality = entry.info8.cardinality;
    strncpy8(info->category, entry.info8.category, PClassInfo::kCategorySize);
    strncpy8(info->name, entry.info8.name, PClassInfo::kNameSize);
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (!info)
        return kInvalidArgument;
    if (index < 0 || index >= countClasses())
        return kInvalidArgument;
    const auto& entry = classes[static_cast<size_t>(index)];
    if (entry.isUnicode) {
        *info = PClassInfo2();
        return kResultFalse;
    }
    memcpy(info, &entry.info8, sizeof(PClassInfo2));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    if (!info)
        return kInvalidArgument;
    if (index < 0 || index >= countClasses())
        return kInvalidArgument;
    // Every entry has info16, either given directly or built with fromAscii, so this needs no
    // isUnicode check.
    memcpy(info, &classes[static_cast<size_t>(index)].info16, sizeof(PClassInfoW));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString _iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    // *obj is already cleared here, so every later failure leaves it null.
    if (!cid || !_iid)
        return kInvalidArgument;

    for (const auto& entry : classes) {
        // The first entry whose 16-byte id matches is used. addEntry keeps ids unique.
        if (memcmp(entry.info8.cid, cid, sizeof(TUID)) != 0)
            continue;
        FUnknown* instance = entry.createFunc(entry.context);
        if (!instance)
            return kOutOfMemory;
        // The creator hands over one reference; queryInterface adds the caller's.
        const tresult result = instance->queryInterface(_iid, obj);
        // The creator's reference is dropped whether or not the query succeeds. On success, the
        // caller's reference from queryInterface is the one that remains.
        instance->release();
        if (result != kResultOk)
            *obj = nullptr;
        // Every failed query is reported as kNoInterface, whatever code queryInterface returned.
        return result == kResultOk ? kResultOk : kNoInterface;
    }
    // An unregistered class id also gives kNoInterface.
    return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* context)
{
    // Swaps the held reference. The old context is released, and the new one, if any, gains a
    // reference the factory keeps until the next call or destruction.
    if (hostContext)
        hostContext->release();
    hostContext = context;
    if (hostContext)
        hostContext->addRef();
    return kResultTrue;
}

} // namespace Steinberg
