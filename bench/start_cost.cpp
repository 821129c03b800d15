// What a start of the program costs in the quick modes (--version, --help,
// --cli --list-models, a bar reading with no window), next to a bare C++
// program with libstdc++ and {fmt} that prints one line. Each iteration
// spawns the program with its output going to /dev/null and waits for it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void start(benchmark::State& state, std::vector<std::string> argv) {
    for (auto _ : state) {
        if (!run(argv)) {
            state.SkipWithError("the program did not end with 0");
            return;
        }
    }
}

}  // namespace

BENCHMARK_CAPTURE(start, bare_cpp_fmt, std::vector<std::string>{HUSHLINK_BARE_PATH})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(start, version, std::vector<std::string>{HUSHLINK_PATH, "--version"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(start, help, std::vector<std::string>{HUSHLINK_PATH, "--help"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(start, list_models, std::vector<std::string>{HUSHLINK_PATH, "--cli", "--list-models"})
    ->Unit(benchmark::kMillisecond);
// Without a session bus: the bar prints its disconnected object and ends.
BENCHMARK_CAPTURE(start, waybar_without_bus, std::vector<std::string>{HUSHLINK_PATH, "--cli", "--waybar"})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
