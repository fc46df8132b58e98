/*
 * Reads this machine's network identity from the operating system. GetLocalIPAddress resolves the
 * host's own name and formats the first IPv4 address that comes back. GetMacAddress walks the
 * interface list and pairs each non-loopback interface's hardware address with whether it has an
 * IPv4 address. Both return an empty text, or an all-zero address, instead of raising when a
 * lookup fails.
 */
#include "OstraNetInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "SysUtils.h"

std::string GetLocalIPAddress() {
  char Host[256] = {};
  // The size passed leaves the last byte zero, so a truncated name still ends.
  if (gethostname(Host, sizeof Host - 1) != 0) return "";
  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  addrinfo* List = nullptr;
  if (getaddrinfo(Host, nullptr, &Hints, &List) != 0 || !List) return "";
  std::string Result;
  for (addrinfo* A = List; A; A = A->ai_next) {
    if (A->ai_family != AF_INET || !A->ai_addr) continue;
    const auto* In = reinterpret_cast<const sockaddr_in*>(A->ai_addr);
    // s_addr is in network order, so its bytes in memory are already in dotted order: c0 a8 01 05
    // gives 192.168.1.5.
    const auto* B = reinterpret_cast<const unsigned char*>(&In->sin_addr.s_addr);
    Result = Format("%d.%d.%d.%d", B[0], B[1], B[2], B[3]);
    break;
  }
  freeaddrinfo(List);
  return Result;
}

std::string GetMacAddress(const std::string& ServerName) {
  // A leading "\\" is dropped. An empty name, ".", "localhost" or this host's own name means this
  // machine; any other name gives "".
  std::string Name = Trim(ServerName);
  if (Name.rfind("\\\\", 0) == 0) Name.erase(0, 2);
  if (!Name.empty() && Name != ".") {
    char Host[256] = {};
    gethostname(Host, sizeof Host - 1);
    if (!SameText(Name, "localhost") && !SameText(Name, Host)) return "";
  }
  ifaddrs* List = nullptr;
  if (getifaddrs(&List) != 0) return "";
  std::set<std::string> WithIPv4;
  std::map<std::string, std::string> Hardware;
  std::vector<std::string> Order;
  for (ifaddrs* A = List; A; A = A->ifa_next) {
    if (!A->ifa_addr || !A->ifa_name || (A->ifa_flags & IFF_LOOPBACK)) continue;
    if (A->ifa_addr->sa_family == AF_INET) {
      WithIPv4.insert(A->ifa_name);
    } else if (A->ifa_addr->sa_family == AF_PACKET) {
      const auto* L = reinterpret_cast<const sockaddr_ll*>(A->ifa_addr);
      // Only 6-byte hardware addresses are kept.
      if (L->sll_halen != 6) continue;
      Hardware[A->ifa_name] = Format("%02X-%02X-%02X-%02X-%02X-%02X", L->sll_addr[0], L->sll_addr[1],
                                     L->sll_addr[2], L->sll_addr[3], L->sll_addr[4], L->sll_addr[5]);
      Order.push_back(A->ifa_name);
    }
  }
  freeifaddrs(List);
  std::string Result = "00-00-00-00-00-00";
  for (const std::string& If : Order)
    if (WithIPv4.count(If)) Result = Hardware[If];
  return Result;
}
