#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tvr::platform
{

// Reads the named system value into `value`, which has room for `*size` bytes. Returns 0 and sets
// `*size` to the bytes written, or -1 when there is no such value or it does not fit. Stands in
// for sysctlbyname, which Linux lacks: none of the values this system asks for exist here, so
// every read fails unless a test planted the value.
int sysctlByName (const char* name, void* value, std::size_t* size);

// Plants a 32-bit value under `name`, or removes it when `value` is empty, so that tests can
// play machines of other shapes.
void setSysctlValue (const char* name, std::optional<std::int32_t> value);

} // namespace tvr::platform
