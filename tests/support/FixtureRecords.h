#pragma once

// Reads what the live instances of a fixture module in this process recorded, through the two
// functions the module exports (its report header names them): one copies the records, one clears
// them.

#include <dlfcn.h>

#include <algorithm>
#include <vector>

namespace tvr::test
{

template <typename Record>
class FixtureRecords
{
public:
    // Opens the module (the loader hands out the copy that a host already has) and keeps it
    // mapped, so that its records outlive the host's use of it.
    FixtureRecords (const char* module, const char* readName, const char* clearName)
        : handle (dlopen (module, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle != nullptr)
        {
            read = reinterpret_cast<int (*) (Record*, int)> (dlsym (handle, readName));
            clearRecords = reinterpret_cast<void (*)()> (dlsym (handle, clearName));
        }
    }

    ~FixtureRecords()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    bool isOpen() const noexcept { return read != nullptr && clearRecords != nullptr; }

    // The live instances' records, at most capacity of them.
    std::vector<Record> all (int capacity) const
    {
        std::vector<Record> records ((size_t) capacity);
        records.resize ((size_t) std::min (capacity, read (records.data(), capacity)));
        return records;
    }

    void clear() const { clearRecords(); }

    FixtureRecords (const FixtureRecords&) = delete;
    FixtureRecords& operator= (const FixtureRecords&) = delete;

private:
    void* handle;
    int (*read) (Record*, int) = nullptr;
    void (*clearRecords)() = nullptr;
};

} // namespace tvr::test
