#include "HeaderComponent.h"

#include "Palette.h"
#include "TavroLuneProcessor.h"

#include <cmath>

namespace
{

// A slow wave across the strip: a fast sine whose size swells and fades with a slow one.
juce::Path wavePath (float width, float base, float phase)
{
    juce::Path path;
    path.startNewSubPath (0.0f, base);

    for (int x = 0; (float) x <= width; x += 3)
    {
        const auto fx = (float) x;
        path.lineTo (fx, base + 11.0f * std::sin (0.02f * fx + phase) * std::sin (0.0035f * fx));
    }

    return path;
}

// The width of the enable switch's cell at the strip's right end, which the version line leaves free.
constexpr int switchCellWidth = 122;

} // namespace

HeaderComponent::~HeaderComponent() = default;

void HeaderComponent::paint (juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    const auto w = (float) width;
    const auto h = (float) height;

    g.setGradientFill (juce::ColourGradient (Palette::headerTop, 0.0f, 0.0f, Palette::pageBackground, 0.0f, h, false));
    g.fillAll();

    const juce::PathStrokeType waveStroke (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x1a));
    g.strokePath (wavePath (w, h / 2.0f + 2.0f, 0.0f), waveStroke);
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x0d));
    g.strokePath (wavePath (w, h / 2.0f - 4.0f, 1.7f), waveStroke);

    juce::ColourGradient line (Palette::accent.withAlpha ((juce::uint8) 0x0d), 0.0f, 0.0f,
                               Palette::accent.withAlpha ((juce::uint8) 0x0d), w, 0.0f, false);
    line.addColour (0.25, Palette::accent.withAlpha ((juce::uint8) 0xbf));
    line.addColour (0.6, Palette::accent.withAlpha ((juce::uint8) 0x59));
    g.setGradientFill (line);
    g.fillRect (juce::Rectangle<float> (0.0f, h - 1.5f, w, 1.5f));

    auto content = getLocalBounds().reduced (14, 10);
    const int contentHeight = content.getHeight();

    const auto badge = content.removeFromLeft (juce::jmin (contentHeight, content.getWidth())).toFloat();
    if (! badge.isEmpty())
    {
        g.setGradientFill (juce::ColourGradient (Palette::badgeTop, 0.0f, badge.getY(), Palette::badgeBottom, 0.0f,
                                                 badge.getBottom(), false));
        g.fillRoundedRectangle (badge, 8.0f);
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x8c));
        g.drawRoundedRectangle (badge.reduced (0.5f), 8.0f, 1.2f);

        // An S rising from the inner square's bottom-left to its top-right.
        const auto inner = badge.reduced (8.0f);
        const float cx = inner.getCentreX();
        const auto start = inner.getBottomLeft();
        const auto end = inner.getTopRight();
        juce::Path mark;
        mark.startNewSubPath (start);
        mark.cubicTo (cx + 0.15f * inner.getWidth(), inner.getBottom(), cx - 0.15f * inner.getWidth(), inner.getY(),
                      end.x, end.y);
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x4c));
        g.strokePath (mark, juce::PathStrokeType (4.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (Palette::accent);
        g.strokePath (mark, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        g.setColour (Palette::lightGrey);
        for (const auto dot : { start, end })
            g.fillEllipse (dot.x - 2.5f, dot.y - 2.5f, 5.0f, 5.0f);
    }

    content.removeFromLeft (juce::jmin (12, content.getWidth()));
    if (! content.isEmpty())
    {
        const int titleHeight = juce::jmin (contentHeight, 24);

        juce::AttributedString title;
        title.append ("Tavro", juce::Font (21.0f, juce::Font::bold), Palette::nearWhite);
        title.append ("Lune", juce::Font (21.0f, juce::Font::bold), Palette::accent);
        title.setJustification (juce::Justification::topLeft);
        title.draw (g, content.withHeight (titleHeight).toFloat());

        g.setFont (juce::Font (11.0f));
        g.setColour (Palette::dimText40);
        g.drawText ("Expressive MIDI humanization", content.withTrimmedTop (titleHeight),
                    juce::Justification::topLeft, true);
    }

    // Right-aligned, ending just left of the enable switch's cell.
    g.setFont (juce::Font (11.5f));
    g.setColour (Palette::dimText45);
    g.drawText (juce::String (juce::CharPointer_UTF8 ("v0.8.0 \xc2\xb7 ")) + juce::String (TavroLuneProcessor::numSlots)
                    + " slots",
                juce::Rectangle<int> (14, 0, juce::jmax (width - 28, switchCellWidth) - switchCellWidth, height),
                juce::Justification::centredRight, true);
}
