// The readable names of the outside software's material library.
#pragma once

#include <string>
#include <string_view>

// The readable name of a library material from its stored name field: the
// first byte counts the bytes that follow (code page 936), and the rest
// past that count is padding. The software scrambles the text keyed by the
// material's Code, but how is not known here: the text is taken as stored
// (the identity), which is also what our own fixture libraries hold. Key
// and the flag are kept for the callers' sake. Empty input gives "".
std::string translate(std::string_view Key, std::string_view Text, bool Flag);
