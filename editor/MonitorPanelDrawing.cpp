// What the monitor page draws below its control row: one track per owned controller, with the
// incoming values dashed and the slot's values solid, and the slot's notes as bars underneath.

#include "MonitorPanel.h"

#include "Palette.h"
#include "TavroLuneProcessor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

constexpr int margin = 12;
constexpr int controlRowHeight = 36; // the control row and the gap under it
constexpr int noteLaneHeight = 88;
constexpr int noteLaneGap = 8;

const char* const noTracksText = "No CC monitored - enable a lane in Notes or the phrase shaping in Phrase.";

int truncatedValue (const std::atomic<float>* value)
{
    return (int) value->load();
}

// A history as a step line: each value holds until the next, the level from before the window
// comes in from the left edge and the newest value runs to the right edge. The line is kept as
// its vertical steps; steps that land in one pixel column are merged into one, whose span covers
// every level the values there passed through, so the cost of a paint follows the plot's width
// rather than the number of values.
struct StepLine
{
    struct Step
    {
        float x, from, to, low, high;
    };

    float start = 0.0f; // the level at the left edge
    std::vector<Step> steps;
    bool empty = true;
};

StepLine stepLine (const std::deque<std::pair<int64_t, int>>& history, juce::Rectangle<float> plot,
                   int64_t windowStart, double samplesPerPixel)
{
    StepLine line;
    if (history.empty())
        return line;

    const auto yOf = [&] (int value) { return plot.getBottom() - (float) value / 127.0f * plot.getHeight(); };
    const auto xOf = [&] (int64_t time)
    {
        const auto x = (double) plot.getX() + (double) (time - windowStart) / samplesPerPixel;
        return (float) juce::jlimit ((double) plot.getX(), (double) plot.getRight(), x);
    };

    bool hasLevel = false;
    float level = 0.0f;

    for (const auto& [time, value] : history)
    {
        const float y = yOf (value);
        if (time <= windowStart)
        {
            level = y;
            hasLevel = true;
            continue;
        }

        if (line.empty)
        {
            line.start = level = hasLevel ? level : y;
            line.empty = false;
        }

        const float x = xOf (time);
        if (! line.steps.empty() && std::floor (line.steps.back().x) == std::floor (x))
        {
            auto& step = line.steps.back();
            step.to = y;
            step.low = std::min (step.low, y);
            step.high = std::max (step.high, y);
        }
        else
        {
            line.steps.push_back ({ x, level, y, std::min (level, y), std::max (level, y) });
        }
        level = y;
    }

    if (line.empty && hasLevel)
    {
        line.start = level;
        line.empty = false;
    }
    return line;
}

// The solid line: mitred corners, rounded ends. Its colour is opaque, so pieces may overlap.
void drawSolidLine (juce::Graphics& g, const StepLine& line, juce::Rectangle<float> plot, float width)
{
    const float half = width * 0.5f;
    // The line's start lies on the plot's left edge and its end on the right edge, so a capped
    // end is always the left or the right one; values stamped out of order may run leftwards.
    const auto horizontal = [&] (float x0, float x1, float y, bool startCap, bool endCap)
    {
        const float left = std::min (x0, x1) - (startCap ? 0.0f : half);
        const float right = std::max (x0, x1) + (endCap ? 0.0f : half);
        if (right > left)
            g.fillRect (juce::Rectangle<float> (left, y - half, right - left, width));
    };

    float x = plot.getX(), level = line.start;
    bool first = true;
    for (const auto& step : line.steps)
    {
        // Each step's span includes the level it starts from, so a run shorter than the line's
        // width is covered by the spans at its two ends.
        if (first || std::abs (step.x - x) > width)
            horizontal (x, step.x, level, first, false);
        g.fillRect (juce::Rectangle<float> (step.x - half, step.low - half, width, step.high - step.low + width));
        first = false;
        x = step.x;
        level = step.to;
    }
    horizontal (x, plot.getRight(), level, first, true);

    g.fillEllipse (plot.getX() - half, line.start - half, width, width);
    g.fillEllipse (plot.getRight() - half, level - half, width, width);
}

// The dashed line: butt ends, mitred where a dash turns a corner. Its colour is translucent, so
// the pieces never overlap: a horizontal piece owns the corner square it turns through. Steps
// merged in one column go straight from their first level to their last.
void drawDashedLine (juce::Graphics& g, const StepLine& line, juce::Rectangle<float> plot, float width,
                     float dash, float gap)
{
    struct Segment
    {
        juce::Point<float> a, b;
    };
    std::vector<Segment> segments;
    segments.reserve (line.steps.size() * 2 + 1);

    juce::Point<float> at (plot.getX(), line.start);
    const auto lineTo = [&] (juce::Point<float> to)
    {
        if (to == at)
            return;
        // Straight on in the same direction: lengthen the last segment.
        if (! segments.empty())
        {
            auto& last = segments.back();
            const bool lastHorizontal = last.a.y == last.b.y, horizontal = at.y == to.y;
            if (lastHorizontal == horizontal
                && ((horizontal && (last.b.x - last.a.x) * (to.x - at.x) > 0)
                    || (! horizontal && (last.b.y - last.a.y) * (to.y - at.y) > 0)))
            {
                last.b = at = to;
                return;
            }
        }
        segments.push_back ({ at, to });
        at = to;
    };

    for (const auto& step : line.steps)
    {
        lineTo ({ step.x, at.y });
        lineTo ({ step.x, step.to });
    }
    lineTo ({ plot.getRight(), at.y });

    const float half = width * 0.5f, period = dash + gap;
    float phase = 0.0f;
    bool cornerLit = false; // the dash runs on through the corner at the current segment's start

    for (size_t i = 0; i < segments.size(); ++i)
    {
        const auto& s = segments[i];
        const bool horizontal = s.a.y == s.b.y;
        const float length = s.a.getDistanceFrom (s.b);
        const auto direction = (s.b - s.a) / length;
        const bool last = i + 1 == segments.size();

        float done = 0.0f;
        while (done < length)
        {
            const bool on = phase < dash;
            const float run = std::min (length - done, (on ? dash : period) - phase);
            if (on)
            {
                const bool fromCorner = done == 0.0f && cornerLit;
                const bool toCorner = done + run >= length && ! last && phase + run < dash;
                float from = done, to = done + run;
                if (horizontal)
                {
                    from -= fromCorner ? half : 0.0f;
                    to += toCorner ? half : 0.0f;
                }
                else
                {
                    from += fromCorner ? half : 0.0f;
                    to -= toCorner ? half : 0.0f;
                }

                if (to > from)
                {
                    const auto p = s.a + direction * from, q = s.a + direction * to;
                    const auto piece = juce::Rectangle<float> (p, q);
                    g.fillRect (horizontal ? piece.withY (s.a.y - half).withHeight (width)
                                           : piece.withX (s.a.x - half).withWidth (width));
                }
            }
            done += run;
            phase += run;
            if (phase >= period)
                phase -= period;
        }
        cornerLit = phase > 0.0f && phase < dash;
    }
}

// A note bar: 3 pixels high with fully rounded ends, as three rectangles that never overlap,
// the ends as high as gives them the round ends' area. A lane holds hundreds of bars, and a
// rounded rectangle is a path for the renderer; rectangles are filled directly.
void fillBar (juce::Graphics& g, float x, float centreY, float width)
{
    constexpr float height = 3.0f;
    const float radius = std::min (width, height) * 0.5f;
    const float capArea = height * radius - (4.0f - juce::MathConstants<float>::pi) * radius * radius * 0.5f;
    const float capHeight = capArea / radius;

    if (width > 2.0f * radius)
        g.fillRect (juce::Rectangle<float> (x + radius, centreY - height * 0.5f, width - 2.0f * radius, height));
    g.fillRect (juce::Rectangle<float> (x, centreY - capHeight * 0.5f, radius, capHeight));
    g.fillRect (juce::Rectangle<float> (x + width - radius, centreY - capHeight * 0.5f, radius, capHeight));
}

} // namespace

std::vector<MonitorPanel::ShownTrack> MonitorPanel::buildTrackList() const
{
    std::vector<ShownTrack> list;

    // The first occurrence of a number keeps its caption: a lane's track is never labelled as a
    // phrase controller, and two lanes on one controller share one track.
    const auto add = [&list] (int number, const juce::String& suffix)
    {
        if (std::any_of (list.begin(), list.end(), [number] (const ShownTrack& t) { return t.number == number; }))
            return;

        juce::String caption;
        if (number == tvr::pitchBendTarget)
            caption = "Pitch bend";
        else
        {
            caption = "CC " + juce::String (number);
            if (number >= 0 && number <= 127)
                if (const auto* name = juce::MidiMessage::getControllerName (number); name != nullptr && *name != 0)
                    caption << juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  ")) << name;
        }
        list.push_back ({ number, caption + suffix });
    };

    for (const auto& lane : processor.laneParams)
        if (lane.on->load() > 0.5f)
            add (truncatedValue (lane.cc), {});

    if (processor.phraseOnParam->load() > 0.5f)
    {
        add (truncatedValue (processor.phraseCcParam), "  (Phrase)");
        // 128, shown as "Off", switches a vibrato follower off.
        if (const int depth = truncatedValue (processor.phraseDepthCcParam); depth < 128)
            add (depth, "  (Vib depth)");
        if (const int rate = truncatedValue (processor.phraseRateCcParam); rate <= 127)
            add (rate, "  (Vib rate)");
    }

    return list;
}

void MonitorPanel::paint (juce::Graphics& g)
{
    const int innerWidth = std::max (getWidth() - 2 * margin, 0);
    const int innerHeight = std::max (getHeight() - 2 * margin, 0);
    const int top = std::min (innerHeight, controlRowHeight);
    const int rest = innerHeight - top;
    const int laneHeight = std::min (rest, noteLaneHeight);
    const int gap = std::min (rest - laneHeight, noteLaneGap);
    const juce::Rectangle<int> tracksArea (margin, margin + top, innerWidth, rest - laneHeight - gap);
    const juce::Rectangle<int> laneBox (margin, tracksArea.getBottom() + gap, innerWidth, laneHeight);

    const int64_t now = displayClock();
    const auto span = std::max<int64_t> (1, (int64_t) (windowSlider.getValue() * processor.monitorSampleRate.load()));
    const int64_t windowStart = now - span;
    const double samplesPerPixel = (double) span / (double) std::max (innerWidth, 1);

    const auto tracks = buildTrackList();
    if (tracks.empty())
    {
        g.setColour (Palette::dimText40);
        g.setFont (juce::Font (14.0f, juce::Font::plain));
        g.drawText (noTracksText, tracksArea, juce::Justification::centred, true);
    }
    else
    {
        static const Trace none;
        const int rowHeight = tracksArea.getHeight() / (int) tracks.size();

        for (size_t i = 0; i < tracks.size(); ++i)
        {
            const auto found = traces.find (tracks[i].number);
            const juce::Rectangle<int> row (margin, tracksArea.getY() + (int) i * rowHeight, innerWidth, rowHeight);
            drawTrack (g, row, found != traces.end() ? found->second : none, tracks[i].caption,
                       Palette::trackColours[i % Palette::trackColours.size()], windowStart, samplesPerPixel);
        }
    }

    drawNoteLane (g, laneBox, now, windowStart, samplesPerPixel);
}

void MonitorPanel::drawTrack (juce::Graphics& g, juce::Rectangle<int> row, const Trace& trace,
                              const juce::String& caption, juce::Colour colour, int64_t windowStart,
                              double samplesPerPixel) const
{
    const juce::Rectangle<int> box (margin, row.getY() + 3, row.getWidth(), std::max (row.getHeight() - 6, 0));
    g.setColour (Palette::surface);
    g.fillRoundedRectangle (box.toFloat(), 4.0f);

    const auto plot = box.reduced (1);
    if (plot.getWidth() > 0)
    {
        g.setColour (Palette::trackGrid);
        for (int k = 1; k <= 3; ++k)
            g.fillRect (plot.getX(), (int) ((float) plot.getY() + (float) plot.getHeight() * (float) k / 4.0f),
                        plot.getWidth(), 1);
    }

    const auto plotArea = plot.toFloat();

    const auto incoming = stepLine (trace.incoming, plotArea, windowStart, samplesPerPixel);
    if (! incoming.empty)
    {
        g.setColour (colour.withAlpha ((juce::uint8) 0x59));
        drawDashedLine (g, incoming, plotArea, 1.2f, 4.0f, 3.0f);
    }

    const auto outgoing = stepLine (trace.outgoing, plotArea, windowStart, samplesPerPixel);
    if (! outgoing.empty)
    {
        g.setColour (colour);
        drawSolidLine (g, outgoing, plotArea, 2.0f);
    }

    g.setColour (colour);
    g.fillRoundedRectangle ((float) plot.getX() + 8.0f, (float) plot.getY() + 7.0f, 8.0f, 8.0f, 2.0f);

    g.setColour (Palette::dimText75);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    g.drawText (caption, plot.getX() + 22, plot.getY() + 4, 300, 14, juce::Justification::centredLeft, true);

    if (! trace.outgoing.empty())
    {
        g.setColour (colour.withAlpha ((juce::uint8) 0xe6));
        g.drawText (juce::String (trace.outgoing.back().second), box.reduced (10, 4), juce::Justification::topRight,
                    true);
    }
}

void MonitorPanel::drawNoteLane (juce::Graphics& g, juce::Rectangle<int> box, int64_t now, int64_t windowStart,
                                 double samplesPerPixel) const
{
    g.setColour (Palette::surface);
    g.fillRoundedRectangle (box.toFloat(), 4.0f);
    const auto inner = box.reduced (1);

    g.setColour (Palette::dimText75);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    g.drawText ("Notes", inner.getX() + 8, inner.getY() + 4, 100, 14, juce::Justification::centredLeft, true);

    // Notes below the keyswitch threshold select articulations: never shown, never counted.
    const int low = truncatedValue (processor.phraseLowParam);
    const auto visible = [&] (const NoteSpan& s)
    {
        return s.note >= low && s.start < now && (s.end < 0 || s.end > windowStart);
    };

    int lo = 128, hi = -1;
    for (const auto& s : notes)
        if (visible (s))
        {
            lo = std::min (lo, (int) s.note);
            hi = std::max (hi, (int) s.note);
        }

    if (hi < 0)
        return;

    // At least an octave, widened evenly on both sides.
    while (hi - lo < 12)
    {
        lo = std::max (lo - 1, 0);
        hi = std::min (hi + 1, 127);
    }

    const float barTop = (float) inner.getY() + 20.0f;
    const float barHeight = (float) std::max (std::max (inner.getHeight() - 16, 0) - 12, 0);
    const float barBottom = barTop + barHeight;
    const auto left = (float) inner.getX();
    const auto right = (float) inner.getRight();
    const auto xOf = [&] (int64_t time)
    {
        return (float) ((double) inner.getX() + (double) (time - windowStart) / samplesPerPixel);
    };

    for (const auto& s : notes)
    {
        if (! visible (s))
            continue;

        const float y = barBottom - (float) (s.note - lo) / (float) (hi - lo) * barHeight;
        const float xStart = xOf (s.start);
        const float xs = std::max (xStart, left);
        const bool open = s.end < 0;
        const float xEnd = open ? right : xOf (s.end);
        const float xe = open ? right : std::min (xEnd, right);

        g.setColour (Palette::lightGrey.withAlpha ((juce::uint8) 0x8c));
        fillBar (g, xs, y, std::max (xe - xs, 2.0f));

        if (xStart >= left)
        {
            g.setColour (Palette::green);
            g.fillRect (juce::Rectangle<float> (xs - 1.0f, y - 4.5f, 2.0f, 9.0f));
        }

        if (! open && xEnd <= right)
        {
            g.setColour (Palette::noteEnd);
            g.fillRect (juce::Rectangle<float> (xe - 1.0f, y - 4.5f, 2.0f, 9.0f));
        }
    }
}
