/*
 * Turns the flat list from getifaddrs(), where one interface can appear several times, into one
 * record per interface. ListNetInterfaces walks that list once, and FindOrAdd leads each entry to
 * its record by name, so that an interface's hardware address and its IPv4 addresses meet in the
 * same place.
 */
#include "platform/os/netif.h"

#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

namespace platform {

namespace {

// The pointer leads into the vector and holds only until the next push_back, so the caller fetches
// it anew for each entry.
NetInterface* FindOrAdd(std::vector<NetInterface>* list, const char* name)
{
    for (NetInterface& n : *list)
        if (n.name == name)
            return &n;
    list->push_back(NetInterface{});
    list->back().name = name;
    return &list->back();
}

} // namespace

bool ListNetInterfaces(std::vector<NetInterface>* list)
{
    if (list == nullptr)
        return false;
    list->clear();
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return false;
    for (ifaddrs* ifa = all; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_name == nullptr || (ifa->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        NetInterface* n = FindOrAdd(list, ifa->ifa_name);
        n->up = n->up || (ifa->ifa_flags & IFF_UP) != 0;
        // An entry without an address still makes the interface known, with its up state.
        if (ifa->ifa_addr == nullptr)
            continue;
        if (ifa->ifa_addr->sa_family == AF_PACKET) {
            const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
            // Hardware addresses of another length leave the field zero.
            if (ll->sll_halen == 6)
                std::memcpy(n->hardware, ll->sll_addr, 6);
        } else if (ifa->ifa_addr->sa_family == AF_INET) {
            NetInterfaceV4 v4;
            std::memcpy(v4.addr, &reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr, 4);
            if (ifa->ifa_netmask != nullptr)
                std::memcpy(v4.mask, &reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr, 4);
            n->ipv4.push_back(v4);
        }
    }
    ::freeifaddrs(all);
    return true;
}

} // namespace platform
