#pragma once

// Reads what the instances of TvrSetupProbe.vst3 in this process recorded (SetupProbeReport.h).
// For test targets that use the fixture modules (tvr_use_vst3_fixtures).

#include "FixtureRecords.h"
#include "SetupProbeReport.h"

namespace tvr::test
{

class SetupProbe : public FixtureRecords<tvr::fixtures::SetupProbeRecord>
{
public:
    using Record = tvr::fixtures::SetupProbeRecord;

    SetupProbe() : FixtureRecords (TVR_SETUP_PROBE_MODULE, tvr::fixtures::setupProbeReadName, tvr::fixtures::setupProbeClearName) {}

    // The live instances' records; kind 0 the synth, 1 the effect, -1 both.
    std::vector<Record> records (int kind = -1) const
    {
        std::vector<Record> result;
        for (const auto& r : all (256))
            if (kind < 0 || r.kind == kind)
                result.push_back (r);
        return result;
    }
};

} // namespace tvr::test
