// The machine's network interfaces, as the client identity needs them.
//
// Built from getifaddrs(): one entry per interface name, in the order the
// system first lists each name. The hardware address comes from the
// interface's AF_PACKET entry (zero when it has none); loopback interfaces
// are left out. Each IPv4 address of an interface is listed with its mask;
// `up` tells whether the interface was up when it was listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct NetInterfaceV4 {
    uint8_t addr[4] = {0, 0, 0, 0}; // network order: first dotted number first
    uint8_t mask[4] = {0, 0, 0, 0};
};

struct NetInterface {
    std::string name;
    uint8_t hardware[6] = {0, 0, 0, 0, 0, 0};
    std::vector<NetInterfaceV4> ipv4;
    bool up = false;
};

// Fills list with the non-loopback interfaces; false when the system could
// not be asked (the list is then empty).
bool ListNetInterfaces(std::vector<NetInterface>* list);

} // namespace platform
