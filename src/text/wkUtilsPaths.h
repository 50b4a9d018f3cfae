// Paths worked out as text: one file's path relative to another's, and a path with
// its dot segments resolved.
#pragma once
#include <string>

// Path of ToFile relative to FromFile's folder ("../other/b.gif"); raises
// EStringListError when ToFile has no component of its own.
std::string GetRelativePath(const std::string& FromFile, const std::string& ToFile);
// Path with "." and ".." segments resolved; begins with Separator unless empty.
std::string NormalizeUrlPath(const std::string& Path, char Separator);
