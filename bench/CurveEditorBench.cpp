// One paint of the curve editor at 960 x 400 into a software image: the default curve of three
// points, 64 points, and 1000 points both on a smooth shape and zigzagging across the full height
// every few pixels (the worst case for the line and its fill). Each of the 961 samples of the line
// locks the curve once and evaluates it; every point gets its ring. A frame at 60 Hz is 16.7 ms.

#include "CurveEditorComponent.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

enum Shape { smooth, zigzag };

void installPoints (tvr::BreakpointCurve& curve, int count, Shape shape)
{
    std::vector<tvr::BreakpointCurve::Point> list;
    for (int i = 0; i < count; ++i)
    {
        const auto t = (float) i / (float) (count - 1);
        const auto v = shape == smooth ? 0.5f + 0.4f * std::sin (t * 9.0f) : ((i % 2 == 0) ? 0.1f : 0.9f);
        list.push_back ({ t, v, (i % 3 == 0) ? 0.0f : ((i % 2 == 0) ? 0.6f : -0.6f) });
    }
    tvr::BreakpointCurve::sanitize (list);
    const juce::SpinLock::ScopedLockType sl (curve.lock);
    curve.points.swap (list);
}

// Argument 0: the number of points (0 for the default curve); argument 1: the shape.
void BM_CurveEditorPaint (benchmark::State& state)
{
    tvr::BreakpointCurve curve;
    if (state.range (0) > 0)
        installPoints (curve, (int) state.range (0), (Shape) state.range (1));

    CurveEditorComponent editor;
    editor.curve = &curve;
    editor.setSize (960, 400);

    juce::Image image (juce::Image::ARGB, 960, 400, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK (BM_CurveEditorPaint)
    ->ArgNames ({ "points", "zigzag" })
    ->Args ({ 0, smooth })
    ->Args ({ 64, smooth })
    ->Args ({ 1000, smooth })
    ->Args ({ 1000, zigzag })
    ->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
