// The machine's name, as the client identity reports it.
#pragma once

#include <string>

namespace platform {

// Longest name reported, in bytes.
constexpr size_t kComputerNameMax = 256;

// The host name (gethostname), at most kComputerNameMax bytes; empty when
// the system gives none.
std::string ComputerName();

} // namespace platform
