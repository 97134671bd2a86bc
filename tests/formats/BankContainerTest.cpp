#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "formats/BankContainer.h"
#include "tests/formats/FormatBytes.h"

namespace r7qx {
namespace {

using test::Bytes;

// The head of a version-1 state blob: count values, then the pattern count,
// then some pattern bytes the container does not look into.
Bytes blobHead(int count, uint32_t patterns = 32, float value = 0.5f)
{
    Bytes b;
    b.u32(1).u32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i)
        b.f32(value);
    b.u32(patterns).text("pattern bytes");
    return b;
}

TEST(BankContainer, HashIsFnv1a32)
{
    // Reference values of the standard FNV-1a 32-bit hash.
    EXPECT_EQ(BankContainer::hash(nullptr, 0), 2166136261u);
    const uint8_t a[] = {'a'};
    EXPECT_EQ(BankContainer::hash(a, 1), 0xe40c292cu);
    const std::string foobar = "foobar";
    EXPECT_EQ(BankContainer::hash(reinterpret_cast<const uint8_t*>(foobar.data()), foobar.size()), 0xbf9cf968u);
}

TEST(BankContainer, BuildThenParseGivesThePayloadBack)
{
    const Bytes payload = blobHead(194);
    const std::vector<uint8_t> bank = BankContainer::build(payload.data(), payload.size());
    ASSERT_EQ(bank.size(), payload.size() + 16);
    EXPECT_EQ(std::memcmp(bank.data(), "Q44MBNK1", 8), 0);
    EXPECT_EQ(readU32At(bank.data() + 8), payload.size());

    std::vector<uint8_t> out;
    ASSERT_TRUE(BankContainer::parse(bank.data(), bank.size(), out));
    EXPECT_EQ(out, payload.v);
}

// Each case damages a good container one way; every one is refused and the
// output vector keeps what it held.
TEST(BankContainer, RefusesEveryDamageAndKeepsTheOutput)
{
    const Bytes payload = blobHead(10);
    const std::vector<uint8_t> good = BankContainer::build(payload.data(), payload.size());

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    auto with = [&](auto change) {
        std::vector<uint8_t> b = good;
        change(b);
        return b;
    };
    auto rehash = [](std::vector<uint8_t>& b) {
        const uint32_t h = BankContainer::hash(b.data() + 16, b.size() - 16);
        std::memcpy(b.data() + 12, &h, 4);
    };
    auto setU32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    const size_t patternsAt = 16 + 8 + 4 * 10;

    const Case cases[] = {
        {"payload byte changed", with([](auto& b) { b[40] ^= 1; })},
        {"hash byte changed", with([](auto& b) { b[12] ^= 1; })},
        {"wrong magic", with([](auto& b) { b[7] = '2'; })},
        {"size field 11", with([&](auto& b) { setU32(b, 8, 11); })},
        {"one trailing byte", with([](auto& b) { b.push_back(0); })},
        {"one byte short", with([](auto& b) { b.pop_back(); })},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 16)},
        {"magic only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"empty", {}},
        {"size above the bound", with([&](auto& b) { setU32(b, 8, BankContainer::kMaxPayload + 1); })},
        {"version 2", with([&](auto& b) {
             setU32(b, 16, 2);
             rehash(b);
         })},
        {"count 0", with([&](auto& b) {
             setU32(b, 20, 0);
             rehash(b);
         })},
        {"count 195", with([&](auto& b) {
             setU32(b, 20, 195);
             rehash(b);
         })},
        {"count past the payload", with([&](auto& b) {
             setU32(b, 20, 190);
             rehash(b);
         })},
        {"31 patterns", with([&](auto& b) {
             setU32(b, patternsAt, 31);
             rehash(b);
         })},
        {"NaN value", with([&](auto& b) {
             setU32(b, 28, 0x7fc00000u);
             rehash(b);
         })},
        {"infinite value", with([&](auto& b) {
             setU32(b, 28, 0x7f800000u);
             rehash(b);
         })},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out = {1, 2, 3};
        EXPECT_FALSE(BankContainer::parse(c.bytes.data(), c.bytes.size(), out)) << c.what;
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << c.what;
    }
}

TEST(BankContainer, SizeBoundsOfThePayload)
{
    // Below 12 bytes nothing is wrapped; 12 bytes wrap but cannot hold a value and the
    // pattern count; 16 bytes hold one value and are a bank.
    const Bytes eleven = Bytes().u32(1).u32(1).zeros(3);
    EXPECT_TRUE(BankContainer::build(eleven.data(), eleven.size()).empty());
    std::vector<uint8_t> out;
    const Bytes twelve = Bytes().u32(1).u32(1).f32(0.25f);
    const std::vector<uint8_t> short12 = BankContainer::build(twelve.data(), twelve.size());
    ASSERT_EQ(short12.size(), 28u);
    EXPECT_FALSE(BankContainer::parse(short12.data(), short12.size(), out));
    const Bytes sixteen = Bytes().u32(1).u32(1).f32(0.25f).u32(32);
    const std::vector<uint8_t> bank = BankContainer::build(sixteen.data(), sixteen.size());
    EXPECT_TRUE(BankContainer::parse(bank.data(), bank.size(), out));
}

} // namespace
} // namespace r7qx
