// Small text helpers used all over the system: character-set membership and the
// plain conversions between the system's text types.
#pragma once
#include <bitset>
#include <string>

// A set of the 256 byte values (the Pascal "set of char").
using TSysCharSet = std::bitset<256>;

// Builds a set from the characters of Chars (each byte one member).
TSysCharSet MakeCharSet(const std::string& Chars);
// Builds a set of the byte values First..Last inclusive.
TSysCharSet MakeCharRange(unsigned char First, unsigned char Last);

// Whether C's bit is set in Set.
bool CharIsInSet(char C, const TSysCharSet& Set);

// The identity conversions between the system's text types: on this platform every
// text is a std::string of bytes, so they are plain copies.
std::string WStrCopy(const std::string& S);
// A zero-terminated text as a string; a null pointer gives an empty string.
std::string PCharToString(const char* S);
