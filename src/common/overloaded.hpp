#pragma once
// One visitor out of several lambdas, for std::visit over the program's
// variants: std::visit(overloaded{[](const A&) {…}, [](const B&) {…}}, v).

namespace hushlink {

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};

}  // namespace hushlink
