// System fonts: which file holds the face that the desktop's font
// configuration (fontconfig) picks for a family name.
//
// The font servers render with FreeType from a file; finding that file is
// the only part that depends on how this machine's fonts are set up, so it
// lives here. A family that is not installed gets fontconfig's substitute:
// "Arial" gives Liberation Sans where fonts-liberation2 is installed, and
// DejaVu Sans where only that is.
//
// Threads: any thread. One lock serialises the look-ups; answers are
// remembered per family, so the configuration is read once per family.
#pragma once

#include <string>

namespace platform {

// The file of the best match for the family, regular weight and upright;
// empty when the machine has no font at all.
std::string FindFontFile(const std::string& family);

} // namespace platform
