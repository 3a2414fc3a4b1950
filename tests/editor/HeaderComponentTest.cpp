// The header strip's painting, read back pixel by pixel.

#include "ComponentSnapshot.h"
#include "HeaderComponent.h"
#include "Palette.h"

#include <gtest/gtest.h>

namespace
{

juce::Image paintHeader (int w, int h)
{
    HeaderComponent header;
    header.setOpaque (true);
    header.setSize (w, h);
    return tvr::test::paintComponent (header);
}

int brightness (juce::Colour c) { return juce::jmax (c.getRed(), c.getGreen(), c.getBlue()); }

// The brightest pixel of an area: text and marks are far brighter than the dark gradient and the
// faint waves.
int brightest (const juce::Image& image, juce::Rectangle<int> area)
{
    int best = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax (best, brightness (image.getPixelAt (x, y)));
    return best;
}

void expectNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toDisplayString (true);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toDisplayString (true);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toDisplayString (true);
}

// The dark background with its faint waves stays below this; text and badge marks rise above it.
constexpr int markLevel = 0x70;

TEST (Header, BadgeMarkTitleAndVersionSitWhereTheEditorsHeightPutsThem)
{
    const auto image = paintHeader (960, 56);

    // The badge, a 36 x 36 square at (14, 10): its own fill just inside the bottom-right corner,
    // away from the mark, and the header's gradient just outside it.
    expectNear (image.getPixelAt (45, 41), Palette::badgeTop.interpolatedWith (Palette::badgeBottom, 31.5f / 36.0f), 6);
    expectNear (image.getPixelAt (52, 41), Palette::headerTop.interpolatedWith (Palette::pageBackground, 41.5f / 56.0f), 6);

    // The S's two end dots, at (22, 38) and (42, 18), in light grey.
    for (auto [x, y] : { std::pair { 22, 38 }, std::pair { 42, 18 } })
    {
        SCOPED_TRACE (juce::String (x) + ", " + juce::String (y));
        for (auto [dx, dy] : { std::pair { -1, -1 }, std::pair { 0, 0 } })
            EXPECT_EQ (image.getPixelAt (x + dx, y + dy), Palette::lightGrey);
    }
    // Between them, the mark's line in the accent colour crosses the badge's centre.
    expectNear (image.getPixelAt (32, 28), Palette::accent, 24);

    // The title starts at x = 62 in near-white, nothing is drawn in the gap after the badge, and the
    // tagline fills the 12 pixels below the title's 24.
    EXPECT_LT (brightest (image, { 51, 10, 11, 36 }), markLevel);
    EXPECT_GT (brightest (image, { 62, 10, 10, 24 }), 0xd0);
    EXPECT_GT (brightest (image, { 62, 34, 120, 12 }), markLevel);
    EXPECT_LT (brightest (image, { 62, 46, 300, 8 }), markLevel);

    // The version line ends left of the switch's 122-pixel cell, vertically centred.
    EXPECT_GT (brightest (image, { 760, 20, 64, 16 }), markLevel);
    EXPECT_LT (brightest (image, { 825, 0, 135, 53 }), markLevel);

    // The accent line along the bottom edge is brightest at a quarter of the width.
    const auto line = image.getPixelAt (240, 55);
    EXPECT_GT (line.getBlue(), 0xb0);
    EXPECT_GT (line.getBlue(), image.getPixelAt (5, 55).getBlue() + 0x60);
}

TEST (Header, NarrowAndShortStripsDropWhatHasNoRoom)
{
    // 20 high leaves no content height: no badge, no title, no tagline. The version line alone is
    // left, as long as the strip is at least 150 wide.
    EXPECT_GT (brightest (paintHeader (400, 20), { 0, 0, 400, 18 }), markLevel);
    EXPECT_LT (brightest (paintHeader (149, 20), { 0, 0, 149, 18 }), markLevel);

    // Narrower than 28: no badge and no text column either, whatever the height.
    EXPECT_LT (brightest (paintHeader (27, 56), { 0, 0, 27, 54 }), markLevel);
    EXPECT_GT (brightest (paintHeader (64, 56), { 0, 0, 64, 54 }), markLevel);
}

TEST (Header, PaintsTheSamePictureEveryTime)
{
    HeaderComponent header;
    header.setOpaque (true);
    header.setSize (960, 56);
    const auto first = tvr::test::paintComponent (header);
    EXPECT_TRUE (tvr::test::samePixels (first, tvr::test::paintComponent (header)));

    header.setSize (300, 56);
    header.setSize (960, 56);
    EXPECT_TRUE (tvr::test::samePixels (first, tvr::test::paintComponent (header)));

    EXPECT_TRUE (tvr::test::writeSnapshot (first, "header-960x56").existsAsFile());
    EXPECT_TRUE (tvr::test::writeSnapshot (paintHeader (760, 56), "header-760x56").existsAsFile());
}

} // namespace
