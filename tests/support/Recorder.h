#pragma once

// Reads what the instances of TvrRecorder.vst3 in this process recorded (RecorderReport.h). For
// test targets that use the recorder fixture (tvr_use_recorder_fixture).

#include "RecorderReport.h"

#include <dlfcn.h>

#include <vector>

namespace tvr::test
{

class Recorder
{
public:
    using Record = tvr::fixtures::RecorderRecord;

    // Opens the module (the loader hands out the copy that a host already has) and keeps it
    // mapped, so that its records outlive the host's use of it.
    Recorder() : handle (dlopen (TVR_RECORDER_MODULE, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle != nullptr)
        {
            read = reinterpret_cast<tvr::fixtures::RecorderReadFunction> (dlsym (handle, tvr::fixtures::recorderReadName));
            clearRecords = reinterpret_cast<tvr::fixtures::RecorderClearFunction> (dlsym (handle, tvr::fixtures::recorderClearName));
        }
    }

    ~Recorder()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    bool isOpen() const noexcept { return read != nullptr && clearRecords != nullptr; }

    // The live instances' records, oldest first; only while none of them is processing.
    std::vector<Record> records() const
    {
        std::vector<Record> all (64);
        all.resize ((size_t) read (all.data(), (int) all.size()));
        return all;
    }

    void clear() const { clearRecords(); }

    Recorder (const Recorder&) = delete;
    Recorder& operator= (const Recorder&) = delete;

private:
    void* handle;
    tvr::fixtures::RecorderReadFunction read = nullptr;
    tvr::fixtures::RecorderClearFunction clearRecords = nullptr;
};

} // namespace tvr::test
