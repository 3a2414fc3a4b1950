#pragma once

// Reads what the instances of TvrRecorder.vst3 in this process recorded (RecorderReport.h). For
// test targets that use the recorder fixture (tvr_use_recorder_fixture).

#include "FixtureRecords.h"
#include "RecorderReport.h"

namespace tvr::test
{

class Recorder : public FixtureRecords<tvr::fixtures::RecorderRecord>
{
public:
    using Record = tvr::fixtures::RecorderRecord;

    Recorder() : FixtureRecords (TVR_RECORDER_MODULE, tvr::fixtures::recorderReadName, tvr::fixtures::recorderClearName) {}

    // The live instances' records, oldest first; only while none of them is processing.
    std::vector<Record> records() const { return all (64); }
};

} // namespace tvr::test
