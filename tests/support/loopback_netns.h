// A network of the process's own with only the loopback interface, for
// tests and demos that start programs which broadcast or search the local
// network: nothing they send can leave the machine.
//
// EnterLoopbackNamespace moves the calling process into a new user and
// network namespace (the same user id inside) and brings "lo" up. Every
// process it starts afterwards shares that network; X servers started
// afterwards are reached as usual. It must be called while the process
// has one thread (first thing in main).
#pragma once

#include <string>

namespace kestrel_test {

// true when the process now has a loopback-only network; otherwise *why
// says what the system refused.
bool EnterLoopbackNamespace(std::string* why);

} // namespace kestrel_test
