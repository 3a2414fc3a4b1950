#include "TavroLuneProcessor.h"

#include <cmath>

int64_t TavroLuneProcessor::windowInSamples (double sampleRate) const noexcept
{
    const auto samples = std::llround ((double) windowParam->load() * sampleRate);
    return samples < 2 ? 1 : samples;
}

int64_t TavroLuneProcessor::thresholdInSamples (double sampleRate) const noexcept
{
    const auto samples = std::llround ((double) thresholdParam->load() * 0.001 * sampleRate);
    return samples < 2 ? 1 : samples;
}

TavroLuneProcessor::TavroLuneProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", createParameterLayout())
{
    // What the user changes inside a hosted plug-in is part of the project state too.
    rack.onHostedEdit = [this] { markStateChanged(); };

    for (int i = 0; i < numSlots; ++i)
    {
        auto engine = std::make_unique<tvr::HumanizerEngine>();
        engine->engineIndex = i;
        for (size_t k = 0; k < laneCurves.size(); ++k)
            engine->lanes[k].sharedCurve = &laneCurves[k];
        engines.push_back (std::move (engine));
    }

    auto value = [this] (const juce::String& identifier)
    {
        auto* v = parameters.getRawParameterValue (identifier);
        jassert (v != nullptr);
        return v;
    };

    windowParam = value ("window");
    thresholdParam = value ("threshold");
    playbackOnlyParam = value ("playback_only");
    timingVarParam = value ("timing_var");
    masterVolParam = value ("master_vol");
    multicoreParam = value ("multicore");
    phraseOnParam = value ("phrase_on");
    phraseCcParam = value ("phrase_cc");
    phraseGapParam = value ("phrase_gap");
    phraseSilenceParam = value ("phrase_silence");
    phraseOctaveParam = value ("phrase_octave");
    phraseLowParam = value ("phrase_low");
    phraseVariationParam = value ("phrase_variation");
    phraseDepthCcParam = value ("phrase_depth_cc");
    phraseDepthScaleParam = value ("phrase_depth_scale");
    phraseDepthOffsetParam = value ("phrase_depth_offset");
    phraseRateCcParam = value ("phrase_rate_cc");
    phraseRateScaleParam = value ("phrase_rate_scale");
    phraseRateOffsetParam = value ("phrase_rate_offset");

    for (int i = 0; i < numSlots; ++i)
        slotVolParams[(size_t) i] = value (slotVolParamID (i));

    for (int k = 0; k < (int) laneParams.size(); ++k)
    {
        auto& lane = laneParams[(size_t) k];
        lane.on = value (laneParamID (k, "on"));
        lane.cc = value (laneParamID (k, "cc"));
        lane.mode = value (laneParamID (k, "mode"));
        lane.min = value (laneParamID (k, "min"));
        lane.max = value (laneParamID (k, "max"));
        lane.glide = value (laneParamID (k, "glide"));
        lane.variation = value (laneParamID (k, "variation"));
    }
}

TavroLuneProcessor::~TavroLuneProcessor() = default;

const juce::String TavroLuneProcessor::getName() const
{
    return "TavroLune";
}

void TavroLuneProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    for (auto& engine : engines)
    {
        engine->sampleRate = sampleRate;
        engine->reset();
        engine->windowSamples = windowInSamples (sampleRate);
        engine->thresholdSamples = thresholdInSamples (sampleRate);
    }

    monitorSampleRate = sampleRate;

    for (auto& buffer : slotMidi)
        buffer.ensureSize (8192);

    rack.prepare (sampleRate, samplesPerBlock, isNonRealtime());
}

void TavroLuneProcessor::releaseResources()
{
    rack.release();
}

bool TavroLuneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return ! layouts.outputBuses.isEmpty() && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

double TavroLuneProcessor::getTailLengthSeconds() const { return 0.0; }
bool TavroLuneProcessor::acceptsMidi() const { return true; }
bool TavroLuneProcessor::producesMidi() const { return false; }
bool TavroLuneProcessor::isMidiEffect() const { return false; }

void TavroLuneProcessor::markStateChanged()
{
    // JUCE's VST3 wrapper turns this into the host's setDirty.
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

bool TavroLuneProcessor::hasEditor() const { return true; }
int TavroLuneProcessor::getNumPrograms() { return 1; }
int TavroLuneProcessor::getCurrentProgram() { return 0; }
void TavroLuneProcessor::setCurrentProgram (int) {}
const juce::String TavroLuneProcessor::getProgramName (int) { return {}; }
void TavroLuneProcessor::changeProgramName (int, const juce::String&) {}
