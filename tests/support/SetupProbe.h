#pragma once

// Reads what the instances of TvrSetupProbe.vst3 in this process recorded (SetupProbeReport.h).
// For test targets that use the fixture modules (tvr_use_vst3_fixtures).

#include "SetupProbeReport.h"

#include <dlfcn.h>

#include <vector>

namespace tvr::test
{

class SetupProbe
{
public:
    using Record = tvr::fixtures::SetupProbeRecord;

    // Opens the module (the loader hands out the copy that a host already has) and keeps it
    // mapped, so that its records outlive the host's use of it.
    SetupProbe() : handle (dlopen (TVR_SETUP_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle != nullptr)
        {
            read = reinterpret_cast<tvr::fixtures::SetupProbeReadFunction> (dlsym (handle, tvr::fixtures::setupProbeReadName));
            clearRecords = reinterpret_cast<tvr::fixtures::SetupProbeClearFunction> (dlsym (handle, tvr::fixtures::setupProbeClearName));
        }
    }

    ~SetupProbe()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    bool isOpen() const noexcept { return read != nullptr && clearRecords != nullptr; }

    // The live instances' records; kind 0 the synth, 1 the effect, -1 both.
    std::vector<Record> records (int kind = -1) const
    {
        std::vector<Record> all (256);
        all.resize ((size_t) read (all.data(), (int) all.size()));
        std::vector<Record> result;
        for (const auto& r : all)
            if (kind < 0 || r.kind == kind)
                result.push_back (r);
        return result;
    }

    void clear() const { clearRecords(); }

    SetupProbe (const SetupProbe&) = delete;
    SetupProbe& operator= (const SetupProbe&) = delete;

private:
    void* handle;
    tvr::fixtures::SetupProbeReadFunction read = nullptr;
    tvr::fixtures::SetupProbeClearFunction clearRecords = nullptr;
};

} // namespace tvr::test
