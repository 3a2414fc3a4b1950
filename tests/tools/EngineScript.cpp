#include "EngineScript.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace tvr::test
{

namespace
{

bool readInteger (const juce::String& text, int64_t& value)
{
    const std::string s = text.trim().toStdString();
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll (s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size())
        return false;
    value = v;
    return true;
}

bool readInt (const juce::String& text, int& value, int lowest, int highest)
{
    int64_t v = 0;
    if (! readInteger (text, v) || v < lowest || v > highest)
        return false;
    value = (int) v;
    return true;
}

bool readReal (const juce::String& text, double& value)
{
    const std::string s = text.trim().toStdString();
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod (s.c_str(), &end);
    if (errno != 0 || end != s.c_str() + s.size() || ! std::isfinite (v))
        return false;
    value = v;
    return true;
}

bool readSwitch (const juce::String& text, bool& value)
{
    const auto t = text.trim().toLowerCase();
    if (t == "1" || t == "true" || t == "on")
        return value = true, true;
    if (t == "0" || t == "false" || t == "off")
        return value = false, true;
    return false;
}

using Setter = std::function<bool (EngineScript&, const juce::String&)>;

constexpr int anyInt = 1 << 30;

Setter intSetting (int EngineScript::*field, int lowest = -anyInt, int highest = anyInt)
{
    return [=] (EngineScript& s, const juce::String& v) { return readInt (v, s.*field, lowest, highest); };
}

Setter laneIntSetting (int lane, int EngineScript::Lane::*field, int lowest = -anyInt, int highest = anyInt)
{
    return [=] (EngineScript& s, const juce::String& v)
    { return readInt (v, s.lanes[(size_t) lane].*field, lowest, highest); };
}

const std::map<juce::String, Setter>& setters()
{
    static const std::map<juce::String, Setter> table = []
    {
        std::map<juce::String, Setter> t;
        t["sampleRate"] = [] (EngineScript& s, const juce::String& v) { return readReal (v, s.sampleRate) && s.sampleRate > 0.0; };
        t["blockSize"] = intSetting (&EngineScript::blockSize, 1, 1 << 16);
        t["engineIndex"] = intSetting (&EngineScript::engineIndex, 0, 15);
        t["window"] = [] (EngineScript& s, const juce::String& v) { return readReal (v, s.window) && s.window > 0.0; };
        t["threshold"] = [] (EngineScript& s, const juce::String& v) { return readReal (v, s.threshold) && s.threshold > 0.0; };
        t["length"] = [] (EngineScript& s, const juce::String& v) { return readInteger (v, s.length) && s.length >= 0; };
        t["timingVarMs"] = intSetting (&EngineScript::timingVarMs, 0);
        t["phraseOn"] = [] (EngineScript& s, const juce::String& v) { return readSwitch (v, s.phraseOn); };
        t["phraseCc"] = intSetting (&EngineScript::phraseCc, 0, 127);
        t["gapMs"] = intSetting (&EngineScript::gapMs, 0);
        t["silenceMs"] = intSetting (&EngineScript::silenceMs, 0);
        t["octavePct"] = intSetting (&EngineScript::octavePct);
        t["keyswitchThreshold"] = intSetting (&EngineScript::keyswitchThreshold, 0, 128);
        t["phraseVariationPct"] = intSetting (&EngineScript::phraseVariationPct, 0);
        t["depthCc"] = intSetting (&EngineScript::depthCc, -1, 127);
        t["depthScale"] = intSetting (&EngineScript::depthScale);
        t["depthOffset"] = intSetting (&EngineScript::depthOffset);
        t["rateCc"] = intSetting (&EngineScript::rateCc, -1, 127);
        t["rateScale"] = intSetting (&EngineScript::rateScale);
        t["rateOffset"] = intSetting (&EngineScript::rateOffset);

        for (int k = 0; k < 8; ++k)
        {
            const juce::String lane = "lane" + juce::String (k) + ".";
            t[lane + "on"] = [k] (EngineScript& s, const juce::String& v) { return readSwitch (v, s.lanes[(size_t) k].on); };
            t[lane + "cc"] = laneIntSetting (k, &EngineScript::Lane::cc, 0, pitchBendTarget);
            t[lane + "mode"] = [k] (EngineScript& s, const juce::String& v)
            {
                auto& mode = s.lanes[(size_t) k].mode;
                const auto text = v.trim();
                if (text == "replace" || text == "0")
                    return mode = CurveLane::replace, true;
                if (text == "scale" || text == "1")
                    return mode = CurveLane::scale, true;
                return false;
            };
            t[lane + "min"] = laneIntSetting (k, &EngineScript::Lane::min, 0, 127);
            t[lane + "max"] = laneIntSetting (k, &EngineScript::Lane::max, 0, 127);
            t[lane + "glideMs"] = laneIntSetting (k, &EngineScript::Lane::glideMs, 0);
            t[lane + "variationPct"] = laneIntSetting (k, &EngineScript::Lane::variationPct, 0);
            t[lane + "curve"] = [k] (EngineScript& s, const juce::String& v)
            { return s.lanes[(size_t) k].curve = v.trim(), true; };
        }
        return t;
    }();
    return table;
}

bool readBytes (const juce::String& text, std::vector<juce::uint8>& bytes, juce::String& error)
{
    const auto digits = text.removeCharacters (" \t");
    if (digits.isEmpty() || digits.length() % 2 != 0 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
    {
        error = "bad hex bytes \"" + text.trim() + "\"";
        return false;
    }

    bytes.clear();
    for (int i = 0; i < digits.length(); i += 2)
        bytes.push_back ((juce::uint8) digits.substring (i, i + 2).getHexValue32());

    const auto status = bytes[0];
    if (status < 0x80)
    {
        error = "a message starts with a status byte (80 to FF)";
        return false;
    }

    if (status == 0xF0)
    {
        if (bytes.size() < 2 || bytes.back() != 0xF7)
        {
            error = "system exclusive must end with F7";
            return false;
        }
        return true;
    }

    for (size_t i = 1; i < bytes.size(); ++i)
        if (bytes[i] >= 0x80)
        {
            error = "data bytes are below 80";
            return false;
        }

    const int expected = juce::MidiMessage::getMessageLengthFromFirstByte (status);
    if ((int) bytes.size() != expected)
    {
        error = "this message has " + juce::String (expected) + " bytes, not " + juce::String ((int) bytes.size());
        return false;
    }
    return true;
}

} // namespace

bool parseEngineScript (const juce::String& text, EngineScript& script, juce::String& error)
{
    script = {};
    const auto lines = juce::StringArray::fromLines (text);

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto where = "line " + juce::String (i + 1) + ": ";
        const auto line = lines[i].upToFirstOccurrenceOf ("#", false, false).trim();

        if (line.isEmpty())
            continue;

        if (line.contains ("="))
        {
            const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();

            if (! script.events.empty())
            {
                error = where + "settings come before the first event";
                return false;
            }

            const auto found = setters().find (key);
            if (found == setters().end())
            {
                error = where + "unknown key \"" + key + "\"";
                return false;
            }

            if (! found->second (script, value))
            {
                error = where + "bad value \"" + value + "\" for " + key;
                return false;
            }
            continue;
        }

        const auto timeText = line.upToFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf ("\t", false, false);
        EngineScript::Input input;

        if (! readInteger (timeText, input.time) || input.time < 0)
        {
            error = where + "bad time \"" + timeText + "\"";
            return false;
        }

        if (! script.events.empty() && input.time < script.events.back().time)
        {
            error = where + "time " + juce::String (input.time) + " is before the previous event's "
                    + juce::String (script.events.back().time);
            return false;
        }

        juce::String bytesError;
        if (! readBytes (line.substring (timeText.length()), input.bytes, bytesError))
        {
            error = where + bytesError;
            return false;
        }

        script.events.push_back (std::move (input));
    }

    return true;
}

juce::StringArray runEngineScript (const EngineScript& script)
{
    std::array<BreakpointCurve, 8> curves;
    auto engine = std::make_unique<HumanizerEngine>();

    for (size_t k = 0; k < curves.size(); ++k)
    {
        if (script.lanes[k].curve.isNotEmpty())
            curves[k].fromString (script.lanes[k].curve);
        engine->lanes[k].sharedCurve = &curves[k];
    }

    // As the processor prepares an engine and converts window and threshold every block.
    auto toSamples = [] (double samples)
    {
        const auto n = std::llround (samples);
        return n < 2 ? (int64_t) 1 : (int64_t) n;
    };
    const int64_t windowSamples = toSamples (script.window * script.sampleRate);
    const int64_t thresholdSamples = toSamples (script.threshold * 0.001 * script.sampleRate);

    engine->engineIndex = script.engineIndex;
    engine->sampleRate = script.sampleRate;
    engine->reset();

    int64_t length = script.length;
    if (length < 0)
        length = (script.events.empty() ? 0 : script.events.back().time) + windowSamples
                 + (int64_t) std::ceil (script.sampleRate);

    juce::StringArray lines;
    juce::MidiBuffer input, output;
    output.ensureSize (8192);
    size_t next = 0;

    while (engine->sampleCounter < length)
    {
        auto& e = *engine;
        const int64_t start = e.sampleCounter;

        e.windowSamples = windowSamples;
        e.thresholdSamples = thresholdSamples;
        e.timingVarMs = script.timingVarMs;
        e.phraseOn = script.phraseOn;
        e.phraseCc = script.phraseCc;
        e.gapMs = script.gapMs;
        e.silenceMs = script.silenceMs;
        e.octavePct = script.octavePct;
        e.keyswitchThreshold = script.keyswitchThreshold;
        e.phraseVariationPct = script.phraseVariationPct;
        e.depthCc = script.depthCc;
        e.depthScale = script.depthScale;
        e.depthOffset = script.depthOffset;
        e.rateCc = script.rateCc;
        e.rateScale = script.rateScale;
        e.rateOffset = script.rateOffset;

        for (size_t k = 0; k < 8; ++k)
        {
            const auto& from = script.lanes[k];
            auto& lane = e.lanes[k];
            lane.on = from.on;
            lane.cc = from.cc;
            lane.mode = from.mode;
            lane.min = from.min;
            lane.max = from.max;
            lane.glideMs = from.glideMs;
            lane.variationPct = from.variationPct;
        }

        input.clear();
        output.clear();
        while (next < script.events.size() && script.events[next].time < start + script.blockSize)
        {
            const auto& event = script.events[next++];
            input.addEvent (event.bytes.data(), (int) event.bytes.size(), (int) (event.time - start));
        }

        e.scheduleIncoming (input, output);
        e.emitDue (output, script.blockSize);

        for (const auto meta : output)
        {
            juce::String line (start + meta.samplePosition);
            for (int i = 0; i < meta.numBytes; ++i)
                line << " " << juce::String::toHexString (meta.data[i]).paddedLeft ('0', 2).toUpperCase();
            lines.add (line);
        }

        e.sampleCounter += script.blockSize;
    }

    return lines;
}

} // namespace tvr::test
