#include "Sysctl.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace tvr::platform
{

namespace
{

struct Values
{
    std::mutex lock;
    std::map<std::string, std::int32_t> table;
};

Values& values()
{
    static Values v;
    return v;
}

} // namespace

int sysctlByName (const char* name, void* value, std::size_t* size)
{
    if (name == nullptr || value == nullptr || size == nullptr)
        return -1;

    auto& v = values();
    const std::lock_guard<std::mutex> lock (v.lock);
    const auto found = v.table.find (name);

    if (found == v.table.end() || *size < sizeof (std::int32_t))
        return -1;

    std::memcpy (value, &found->second, sizeof (std::int32_t));
    *size = sizeof (std::int32_t);
    return 0;
}

void setSysctlValue (const char* name, std::optional<std::int32_t> value)
{
    auto& v = values();
    const std::lock_guard<std::mutex> lock (v.lock);

    if (value.has_value())
        v.table[name] = *value;
    else
        v.table.erase (name);
}

} // namespace tvr::platform
