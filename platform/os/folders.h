// Where the program keeps its files on Linux.
//
// The settings that a Windows build keeps in the user's application-data
// folder go to the XDG config folder, and the resource cache to the XDG
// cache folder, each with the product's own sub-folder below it:
//   $XDG_CONFIG_HOME/MORV Home Systems/MORV Vantor   (else ~/.config/...)
//   $XDG_CACHE_HOME/MORV Home Systems/MORV Vantor    (else ~/.cache/...)
// A relative XDG_* value is ignored, as the XDG base-directory rules say.
// Results are UTF-8 paths without a trailing '/'; empty when no home
// folder can be found.
#pragma once

#include <string>

namespace platform {

extern const char kProductSubFolder[]; // "MORV Home Systems/MORV Vantor"

std::string ConfigFolder();
std::string CacheFolder();

// Creates the folder and any missing parents (mode 0700: the settings hold
// pass codes). true when the folder exists afterwards.
bool MakeFolders(const std::string& path);

// Full path of the running executable (/proc/self/exe); empty on failure.
std::string ExecutablePath();

} // namespace platform
