// The drawing layer: value types, UTF-8 cleaning, fonts, the string placement rule and
// rendering at a zoom.
#include "ui/DrawContext.h"
#include "ui/Frame.h"
#include "ui/Utf8.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace r7qx::ui;

namespace {

// A root view that paints with a callable.
class PaintView : public View {
public:
    // Keeps the callable so that each render runs the test's own drawing code against the frame's
    // context, while View gets the rectangle unchanged.
    PaintView(const Rect& r, std::function<void(DrawContext&)> paint) : View(r), paint_(std::move(paint)) {}
    // Every draw forwards to the stored callable, so any EXPECT inside a test's lambda is checked
    // while Frame::render runs.
    void draw(DrawContext& context) override { paint_(context); }

private:
    std::function<void(DrawContext&)> paint_;
};

// Rows [top, bottom) of the ink (pixels brighter than the background) in a column range.
std::pair<int, int> inkRows(const Image& image, int x0, int x1)
{
    // Both stay -1 when no pixel in the column range passes the threshold, which callers detect
    // with top < 0.
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = x0; x < x1; ++x)
            if (image.pixel(x, y).r > 128) {
                if (top < 0)
                    top = y;
                // bottom is overwritten by each later bright row, so it ends one past the last
                // one; bright pixels on rows 35 and 64 give {35, 65}. Only the red channel is
                // compared with 128.
                bottom = y + 1;
            }
    return {top, bottom};
}

} // namespace

// Right and bottom edges (30 and 40) lie outside, left and top edges inside. fromSize takes x, y,
// width, height, so (1, 2, 3, 4) ends at (4, 6).
TEST(UiGeometry, RectContainsHalfOpen)
{
    const Rect r(10, 20, 30, 40);
    EXPECT_TRUE(r.contains({10, 20}));
    EXPECT_TRUE(r.contains({29.999, 39.999}));
    EXPECT_FALSE(r.contains({30, 25}));
    EXPECT_FALSE(r.contains({15, 40}));
    EXPECT_FALSE(r.contains({9.999, 25}));
    EXPECT_EQ(Rect::fromSize(1, 2, 3, 4), Rect(1, 2, 4, 6));
}

TEST(UiUtf8, SanitizeReplacesEveryInvalidSequence)
{
    // Each case pairs raw input bytes with the exact expected output, which must match byte for
    // byte.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Init R7QX", "Init R7QX"},
        {"B\xC3\xA4ss \xE2\x99\xAA", "B\xC3\xA4ss \xE2\x99\xAA"}, // valid stays
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                                          // stray byte
        {"a\xC3", "a\xEF\xBF\xBD"},                     // cut sequence at the end
        {"\xC0\xAF", "\xEF\xBF\xBD"},                   // overlong '/'
        {"\xED\xA0\x80x", "\xEF\xBF\xBDx"},             // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD"},           // above U+10FFFF
        {std::string("a\0b\xFF", 4), "ab\xEF\xBF\xBD"}, // zero dropped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeUtf8(c.in), c.out) << c.in;
        // Beyond the exact match, every cleaned result must also pass isValidUtf8.
        EXPECT_TRUE(isValidUtf8(sanitizeUtf8(c.in)));
    }
    // The string is one single-byte character, then a two-byte and a three-byte one, so its
    // boundaries sit at 0, 1, 3 and 6. From 1 the next boundary is 3, and stepping back from 6 and
    // from 3 gives 3 and 1.
    const std::string s = "a\xC3\xA4\xE2\x99\xAA";
    EXPECT_EQ(nextCharBoundary(s, 1), 3u);
    EXPECT_EQ(previousCharBoundary(s, 6), 3u);
    EXPECT_EQ(previousCharBoundary(s, 3), 1u);
}

TEST(UiText, ArialResolvesToLiberationSans)
{
    EXPECT_EQ(resolvedFontFamily(Font{"Arial", 12}), "Liberation Sans");
    // The two extra Font arguments do not change which family the name resolves to.
    EXPECT_EQ(resolvedFontFamily(Font{"Arial", 11, true, true}), "Liberation Sans");
    // Liberation Sans' capitals are about 0.69 em high.
    EXPECT_NEAR(capHeight(Font{"Arial", 100}), 69.0, 3.0);
}

TEST(UiText, WidthsScaleWithSizeAndSurviveBadBytes)
{
    const double w12 = measureStringWidth("OVERDRIVE", Font{"Arial", 12});
    const double w24 = measureStringWidth("OVERDRIVE", Font{"Arial", 24});
    EXPECT_GT(w12, 40.0);
    EXPECT_LT(w12, 80.0);
    // Doubling the size must double the measured width within half a pixel, so measuring scales
    // linearly with size.
    EXPECT_NEAR(w24, 2 * w12, 0.5);
    // Invalid bytes must still measure to a positive width rather than failing.
    EXPECT_GT(measureStringWidth("a\xFF\xFE"
                                 "b",
                                 Font{}),
              0.0);
}

TEST(UiText, CapitalsAreCentredVerticallyInTheRectangle)
{
    Frame frame(Rect(0, 0, 200, 100));
    // The box covers rows 20 to 80. The midpoint of the inked rows must be within one pixel of row
    // 50, and the ink height must match capHeight for the same font within 1.5 pixels.
    const Rect box(0, 20, 200, 80); // centre 50
    frame.emplaceView<PaintView>(Rect(0, 0, 200, 100), [&](DrawContext& c) {
        c.setFont(Font{"Arial", 30});
        c.setFontColor({255, 255, 255});
        c.drawString("HHH", box, HAlign::Left);
    });
    const Image image = frame.render();
    const auto [top, bottom] = inkRows(image, 0, 200);
    ASSERT_GE(top, 0);
    EXPECT_NEAR((top + bottom) * 0.5, 50.0, 1.0);
    EXPECT_NEAR(bottom - top, capHeight(Font{"Arial", 30}), 1.5);
}

TEST(UiText, AlignmentPlacesTheString)
{
    const Font font{"Arial", 20};
    // The advance width measured here places the expected start of the ink. Left starts at the box
    // edge 20, Right at 180 minus the width, and Center at the box centre 100 minus half the
    // width.
    const double width = measureStringWidth("HI", font);
    for (HAlign align : {HAlign::Left, HAlign::Center, HAlign::Right}) {
        Frame frame(Rect(0, 0, 200, 40));
        frame.emplaceView<PaintView>(Rect(0, 0, 200, 40), [&](DrawContext& c) {
            c.setFont(font);
            c.setFontColor({255, 255, 255});
            c.drawString("HI", Rect(20, 0, 180, 40), align);
        });
        const Image image = frame.render();
        int left = -1, right = -1;
        // Columns are the outer loop, so left is the first column with any bright pixel and right
        // is one past the last.
        for (int x = 0; x < image.width; ++x)
            for (int y = 0; y < image.height; ++y)
                if (image.pixel(x, y).r > 128) {
                    if (left < 0)
                        left = x;
                    right = x + 1;
                }
        const double expectLeft = align == HAlign::Left ? 20 : (align == HAlign::Right ? 180 - width : 100 - width / 2);
        // The ink starts a little right of the advance box (side bearing) and ends a little left.
        EXPECT_NEAR(left, expectLeft + 2, 3.0) << static_cast<int>(align);
        EXPECT_NEAR(right, expectLeft + width - 2, 3.0) << static_cast<int>(align);
    }
}

TEST(UiText, InvalidBytesNeverBreakThePaint)
{
    // After text with bad bytes, later drawing in the same paint still lands.
    Frame frame(Rect(0, 0, 100, 50));
    frame.emplaceView<PaintView>(Rect(0, 0, 100, 50), [](DrawContext& c) {
        c.setFont(Font{});
        c.setFontColor({255, 255, 255});
        // The length 5 is passed explicitly so that the embedded zero and the byte after it both
        // reach drawString.
        c.drawString(std::string("\xFF\xC3(\0x", 5), Rect(0, 0, 100, 20));
        c.drawStringAt("\xED\xA0\x80", {0, 30});
        c.setFillColor({0, 200, 0});
        c.drawRect(Rect(80, 40, 100, 50), DrawStyle::Filled);
        // A cairo context that enters an error status ignores later drawing, so the status must
        // still be success after the bad text.
        EXPECT_EQ(cairo_status(c.cairo()), CAIRO_STATUS_SUCCESS);
    });
    const Image image = frame.render();
    // The green rectangle is drawn last; finding its colour at (90, 45) proves that drawing after
    // the invalid text still took effect.
    EXPECT_EQ(image.pixel(90, 45), Color(0, 200, 0));
}

TEST(UiFrame, RenderAtZoomIsTheUnzoomedRenderScaled)
{
    // Builds the same scene in two frames, so the only difference between the renders is the zoom.
    auto build = [](Frame& frame) {
        frame.emplaceView<PaintView>(frame.size(), [](DrawContext& c) {
            c.setFillColor({34, 35, 35});
            c.drawRect(Rect(0, 0, 200, 120), DrawStyle::Filled);
            c.setFillColor({40, 118, 162});
            c.setFrameColor({112, 196, 231});
            c.drawRoundRect(Rect(20, 20, 100, 60), 4, DrawStyle::FilledAndStroked);
            c.setFillColor({200, 30, 30});
            c.drawEllipse(Rect(120, 20, 180, 80), DrawStyle::Filled);
            c.setFont(Font{"Arial", 11});
            c.setFontColor({213, 213, 204});
            c.drawString("CUTOFF", Rect(20, 80, 180, 110));
        });
    };
    Frame one(Rect(0, 0, 200, 120));
    Frame big(Rect(0, 0, 200, 120));
    build(one);
    build(big);
    ASSERT_TRUE(big.setZoom(1.5));
    const Image a = one.render();
    const Image b = big.render();
    // At zoom 1.5, the 200 by 120 view units become a 300 by 180 image.
    ASSERT_EQ(b.width, 300);
    ASSERT_EQ(b.height, 180);
    // Every 1.0 pixel against the 1.5 render sampled at the same place in view units.
    double total = 0;
    int worst = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const Color p = a.pixel(x, y);
            // Each unzoomed pixel centre maps to (x + 0.5) * 1.5 in the zoomed image and is
            // truncated; for example, x = 10 samples x = 15 (from 15.75).
            const Color q = b.pixel(static_cast<int>((x + 0.5) * 1.5), static_cast<int>((y + 0.5) * 1.5));
            // d sums the absolute channel differences. The mean over all pixels must stay below 6,
            // so only edges and antialiased text may differ noticeably.
            const int d = std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
            total += d;
            worst = std::max(worst, d);
        }
    EXPECT_LT(total / (a.width * a.height), 6.0);
    // Flat areas are identical.
    EXPECT_EQ(a.pixel(60, 40), b.pixel(90, 60));
    EXPECT_EQ(a.pixel(150, 50), b.pixel(225, 75));
    EXPECT_EQ(a.pixel(5, 5), b.pixel(8, 8));
}

TEST(UiFrame, ZoomLimitsAndDeviceSizeTruncates)
{
    Frame frame(Rect(0, 0, 1120, 752));
    EXPECT_TRUE(frame.setZoom(0.75));
    // The device size is the view size times the zoom: 1120 × 0.75 = 840 and 752 × 0.75 = 564,
    // then 1120 × 1.25 = 1400 and 752 × 1.25 = 940.
    EXPECT_EQ(frame.deviceWidth(), 840);
    EXPECT_EQ(frame.deviceHeight(), 564);
    EXPECT_TRUE(frame.setZoom(1.25));
    EXPECT_EQ(frame.deviceWidth(), 1400);
    EXPECT_EQ(frame.deviceHeight(), 940);
    // Zero, NaN and 10 are rejected and leave the zoom at the last accepted value, 1.25.
    EXPECT_FALSE(frame.setZoom(0.0));
    EXPECT_FALSE(frame.setZoom(std::nan("")));
    EXPECT_FALSE(frame.setZoom(10.0));
    EXPECT_DOUBLE_EQ(frame.zoom(), 1.25);
}

TEST(UiFrame, WritesAPng)
{
    Frame frame(Rect(0, 0, 40, 30));
    frame.emplaceView<PaintView>(frame.size(), [](DrawContext& c) {
        c.setFillColor({10, 20, 30});
        c.drawRect(Rect(0, 0, 40, 30), DrawStyle::Filled);
    });
    // At zoom 2, the 40 by 30 frame must produce an 80 by 60 PNG, which is read back through
    // cairo's PNG loader.
    frame.setZoom(2.0);
    const std::string path = testing::TempDir() + "/ui-frame.png";
    ASSERT_TRUE(frame.writePng(path));
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), 80);
    EXPECT_EQ(cairo_image_surface_get_height(s), 60);
    cairo_surface_destroy(s);
    std::remove(path.c_str());
    // The file written above is removed first. A path inside a folder that does not exist must
    // make writePng return false.
    EXPECT_FALSE(frame.writePng("/nonexistent-folder/x.png"));
}
