// The yardstick for bench_start: the least a C++ program with libstdc++ and
// {fmt} pays to print one line and end.

#include <fmt/format.h>

#include <string>

int main() {
    const std::string name = "hushlink";
    fmt::print("{} {}\n", name, "0.0.0");
    return 0;
}
