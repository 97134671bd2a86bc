// The keyboard page: every press and glide makes note-on/note-off pairs, and no note is left
// hanging whatever way the press ends.
#include "PageTestRig.h"

#include <map>

namespace r7qx::editor::test {
namespace {

struct Note {
    uint32_t status, note, velocity;
    bool operator==(const Note& o) const { return status == o.status && note == o.note && velocity == o.velocity; }
};

std::ostream& operator<<(std::ostream& os, const Note& n)
{
    return os << "{0x" << std::hex << n.status << std::dec << ", " << n.note << ", " << n.velocity << "}";
}

std::vector<Note> notes(const RecordingController& c)
{
    std::vector<Note> out;
    for (const Recorded* m : c.messages())
        if (m->key == "midiFromUI") {
            EXPECT_EQ(m->bytes.size(), 16u);
            EXPECT_EQ(u32At(m->bytes, 12), 0u);
            out.push_back({u32At(m->bytes, 0), u32At(m->bytes, 4), u32At(m->bytes, 8)});
        }
    return out;
}

// Every note-on has its note-off, and none is left sounding.
bool noHangingNote(const std::vector<Note>& sent)
{
    std::map<uint32_t, int> sounding;
    for (const Note& n : sent)
        sounding[n.note] += n.status == 0x90 ? 1 : -1;
    for (const auto& [note, count] : sounding)
        if (count != 0)
            return false;
    return true;
}

constexpr double kPitch = 1060.0 / 33.0;

// Centre of white key number k (0 = F1), low on the key where no black key lies.
ui::Point whiteKey(int k)
{
    return {30 + (k + 0.5) * kPitch, 680};
}

class KeyboardPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.midiInMode();
        rig.clear();
    }
    PageRig rig;
};

TEST_F(KeyboardPage, KeysSpanF1ToC6WithBlackKeysOnTop)
{
    rig.paint();
    const auto& keys = PanelTestAccess::painter(*rig.panel).keyRegions();
    ASSERT_EQ(keys.size(), 56u);
    EXPECT_EQ(keys.front().note, 29);
    EXPECT_NEAR(keys[32].rect.right, 1088, 1e-9); // C6, the last white key
    EXPECT_EQ(keys[32].note, 84);
    // A black key over a white key plays the black key: C#3 between C3 and D3.
    const double x = 30 + 12 * kPitch; // where C3 meets D3
    rig.click(x, 600);
    EXPECT_EQ(notes(rig.controller), (std::vector<Note>{{0x90, 49, 100}, {0x80, 49, 0}}));
}

TEST_F(KeyboardPage, PressAndReleaseMakeOnePair)
{
    rig.press(whiteKey(11).x, whiteKey(11).y); // C3 = 48
    EXPECT_EQ(rig.panel->heldNote(), 48);
    rig.release(whiteKey(11).x, whiteKey(11).y);
    EXPECT_EQ(notes(rig.controller), (std::vector<Note>{{0x90, 48, 100}, {0x80, 48, 0}}));
    EXPECT_EQ(rig.panel->heldNote(), -1);
    EXPECT_TRUE(rig.controller.performed().empty());
}

TEST_F(KeyboardPage, GlideReleasesBeforeItPresses)
{
    rig.press(whiteKey(11).x, whiteKey(11).y);      // C3
    rig.moveTo(whiteKey(11).x + 3, whiteKey(11).y); // same key: nothing new
    rig.moveTo(whiteKey(12).x, whiteKey(12).y);     // D3
    rig.release(whiteKey(12).x, whiteKey(12).y);
    EXPECT_EQ(notes(rig.controller),
              (std::vector<Note>{{0x90, 48, 100}, {0x80, 48, 0}, {0x90, 50, 100}, {0x80, 50, 0}}));
}

struct EndCase {
    const char* name;
    void (*end)(PageRig&);
};

const EndCase kEnds[]{
    {"DragOffTheKeyboard",
     [](PageRig& r) {
         r.moveTo(500, 300); // onto the synthesizer panel: note-off only
         r.release(500, 300);
     }},
    {"ReleaseOutside", [](PageRig& r) { r.release(1119, 5); }},
    {"MouseCancel", [](PageRig& r) { r.frame.mouseCancel(); }},
    {"ModeSwitchWhileHeld",
     [](PageRig& r) {
         r.panel->onMouseDown({160, 43}, ui::buttons::kLeft); // ARP, with the key still held
         r.frame.mouseCancel();
     }},
    {"EditorClosed", [](PageRig& r) { r.frame.removeView(r.panel); }},
};

class KeyboardEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(KeyboardEnds, LeaveNoHangingNote)
{
    PageRig rig;
    rig.midiInMode();
    rig.clear();
    rig.press(whiteKey(20).x, whiteKey(20).y);
    GetParam().end(rig);
    const auto sent = notes(rig.controller);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front().status, 0x90u);
    EXPECT_TRUE(noHangingNote(sent));
}

INSTANTIATE_TEST_SUITE_P(Keyboard, KeyboardEnds, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyboardPage, ModifiedOrRightDragsDoNotGlide)
{
    rig.press(whiteKey(5).x, whiteKey(5).y, true); // right button plays too
    rig.moveTo(whiteKey(6).x, whiteKey(6).y, ui::buttons::kRight);
    rig.moveTo(whiteKey(7).x, whiteKey(7).y, ui::buttons::kLeft | ui::buttons::kShift);
    rig.release(whiteKey(7).x, whiteKey(7).y, true);
    const auto sent = notes(rig.controller);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].note, sent[1].note);
}

TEST_F(KeyboardPage, PressingTheHeldKeyAgainSendsNothing)
{
    rig.panel->pressKey(60);
    rig.clear();
    rig.panel->pressKey(60);
    EXPECT_TRUE(rig.controller.log.empty());
}

TEST_F(KeyboardPage, HostHeldKeysLightAndNeedNoRelease)
{
    rig.controller.held[50] = 1; // D3 held by host MIDI
    const ui::Image image = rig.paint();
    const ui::Point d3 = whiteKey(12);
    EXPECT_EQ(image.pixel(static_cast<int>(d3.x), 704), ui::Color(125, 220, 250)); // pressed bar
    const ui::Point e3 = whiteKey(13);
    EXPECT_EQ(image.pixel(static_cast<int>(e3.x), 700), ui::Color(247, 246, 237)); // a white key at rest
    rig.click(500, 300);                                                           // nothing on the keyboard
    EXPECT_TRUE(notes(rig.controller).empty());
}

} // namespace
} // namespace r7qx::editor::test
