// The machine identity the first-start report sends.
#pragma once

#include <string>

// The first IPv4 address of the machine's host name as "a.b.c.d"; empty
// when the name does not resolve.
std::string GetLocalIPAddress();

// The hardware address of the machine's last TCP/IP network interface (one
// with an IPv4 address, loopback excepted) as "XX-XX-XX-XX-XX-XX";
// "00-00-00-00-00-00" when there is none. ServerName "" or "." (with or
// without a leading "\\") means this machine; other machines cannot be
// asked and give an empty text.
std::string GetMacAddress(const std::string& ServerName);
