#pragma once
// The usage text of --help and the version line of --version.

#include <cstdio>
#include <string>

namespace hushlink::cli {

// The usage text, an empty line and the list of equalizer presets, then an
// empty line and the block of additional options.
std::string help_text();
void print_help(std::FILE* out);

// "hushlink <version>" and a line feed; the same text for hushlink-demo.
std::string version_text();
void print_version(std::FILE* out);

}  // namespace hushlink::cli
