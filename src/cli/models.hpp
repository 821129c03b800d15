#pragma once
// The model list of --cli --list-models.

#include <cstdio>
#include <string>

namespace hushlink::cli {

// The catalogue grouped by family, with the closing remark.
std::string models_text();
void print_models(std::FILE* out);

}  // namespace hushlink::cli
