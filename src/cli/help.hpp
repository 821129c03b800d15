#pragma once
// The usage text of --help.

#include <cstdio>
#include <string>

namespace hushlink::cli {

// The usage text, an empty line and the list of equalizer presets, then an
// empty line and the block of additional options.
std::string help_text();
void print_help(std::FILE* out);

}  // namespace hushlink::cli
