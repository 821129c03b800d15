#pragma once
// The bash completion of hushlink and hushlink-demo, made from the option
// table; the build writes it out with the generator in completion/.

#include <string>

namespace hushlink::cli {

// The whole script: it defines _hushlink and registers it for both programs.
// After an option that takes a value it offers the option's values (nothing
// for a value the user types); otherwise every option.
std::string bash_completion();

}  // namespace hushlink::cli
