// Bytes written out in hexadecimal.
#pragma once
#include <string>

#include "framework/wkTypes.h"

// Two upper-case hex digits per byte, Separator between neighbours.
std::string BytesToHex(const TwkByteArray& Bytes);
std::string BytesToHex(const TwkByteArray& Bytes, const std::string& Separator);
std::string BytesToHex(const TwkByteArray& Bytes, char Separator);
