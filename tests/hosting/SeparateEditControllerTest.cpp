// The flags of a real plug-in whose edit controller is a class of its own, Debian's ZamComp, read
// through a controller object made for the reading, which leaves the hosted instance as it was.

#include "MessageThread.h"
#include "PluginFixtures.h"
#include "SeparateEditController.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using tvr::test::messageThread;

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// A few blocks of a loud sine through the instance, all its output channels one after another.
std::vector<float> render (juce::AudioPluginInstance& instance)
{
    const int channels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> output;
    int sample = 0;
    for (int block = 0; block < 8; ++block)
    {
        for (int i = 0; i < blockSize; ++i, ++sample)
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, 0.9f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) sample / (float) rate));

        instance.processBlock (buffer, midi);
        for (int ch = 0; ch < instance.getTotalNumOutputChannels(); ++ch)
            output.insert (output.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
    }
    return output;
}

} // namespace

// ZamComp's gain reduction and output level are read-only; every parameter's flags are found, each
// time they are read, as each generic editor opened reads them. An instance whose flags were read
// renders what an instance left alone renders.
TEST (SeparateEditController, ReadsTheFlagsOfARealPluginWithASeparateControllerAndLeavesItWorking)
{
    const auto description = tvr::test::zamComp();
    messageThread().call ([&]
    {
        juce::AudioPluginFormatManager formats;
        formats.addDefaultFormats();
        juce::String error;
        auto read = formats.createPluginInstance (description, rate, blockSize, error);
        ASSERT_NE (read, nullptr) << error;
        auto untouched = formats.createPluginInstance (description, rate, blockSize, error);
        ASSERT_NE (untouched, nullptr) << error;

        auto* component = vst3ComponentOf (*read);
        ASSERT_NE (component, nullptr);
        void* controller = nullptr;
        ASSERT_NE (component->queryInterface (Steinberg::Vst::IEditController::iid, &controller), Steinberg::kResultOk)
            << "the component is not its own edit controller";

        for (int reading = 0; reading < 2; ++reading)
        {
            const auto flags = vst3ParameterFlags (*read);
            int readOnly = 0;
            for (auto* parameter : read->getParameters())
            {
                const auto id = read->getHostedParameter (parameter->getParameterIndex())->getParameterID();
                const auto found = flags.find (id);
                if (found == flags.end())
                    ADD_FAILURE() << parameter->getName (64) << " has no flags";
                else if ((found->second & Steinberg::Vst::ParameterInfo::kIsReadOnly) != 0)
                    ++readOnly;
            }
            EXPECT_GT (readOnly, 0) << "reading " << reading;
        }

        for (auto* instance : { read.get(), untouched.get() })
            instance->prepareToPlay (rate, blockSize);
        const auto output = render (*read);
        EXPECT_EQ (output, render (*untouched));
        EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float v) { return std::isfinite (v); }));
        EXPECT_TRUE (std::any_of (output.begin(), output.end(), [] (float v) { return std::abs (v) > 0.01f; }))
            << "the instance renders sound";
        for (auto* instance : { read.get(), untouched.get() })
            instance->releaseResources();
    });
}
