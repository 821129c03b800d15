#pragma once
// A fake `bluetoothctl`: a shell script placed first on PATH in a temporary
// directory. Each invocation is appended to a "calls" file; the answer to an
// argument list is a shell snippet, usually printing a canned file of exact
// bytes (colour escapes, Cyrillic, invalid UTF-8) and exiting with a code.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/channel.hpp"
#include "scan/scan_options.hpp"

namespace hushlink::scan::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The descriptors of this process and what each refers to.
inline std::map<int, std::string> open_fds() {
    std::map<int, std::string> fds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(e.path(), ec);
        fds[std::stoi(e.path().filename().string())] = ec ? std::string() : target.string();
    }
    // The directory iterator's own descriptor is gone by now.
    for (auto it = fds.begin(); it != fds.end();) {
        if (::fcntl(it->first, F_GETFD) < 0) {
            it = fds.erase(it);
        } else {
            ++it;
        }
    }
    return fds;
}

class FakeBluetoothctl : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hushlink-scan-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        ::setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
    }

    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Writes exact bytes to a file of the fake's directory; the snippet that prints them.
    std::string canned(const std::string& name, std::string_view bytes) {
        write_text(dir_ / name, bytes);
        return "cat '" + (dir_ / name).string() + "'";
    }

    // The snippet run for the argument list `args` (joined by blanks).
    void on(const std::string& args, std::string snippet) {
        replies_[args] = std::move(snippet);
        write_script();
    }

    // A snippet that runs `first` on its first invocation and `later` afterwards.
    std::string first_then(const std::string& tag, const std::string& first, const std::string& later) {
        const std::string mark = (dir_ / ("once-" + tag)).string();
        return "if [ -e '" + mark + "' ]; then " + later + "; else : > '" + mark + "'; " + first + "; fi";
    }

    // A snippet that stays running: it records its pid (kept over exec) in `tag`.pid.
    std::string hang(const std::string& tag, bool ignore_term = false) {
        return "echo $$ > '" + (dir_ / (tag + ".pid")).string() + "'; " + (ignore_term ? "trap '' TERM; " : "") +
               "exec sleep 60";
    }

    pid_t recorded_pid(const std::string& tag) const {
        return static_cast<pid_t>(std::stol(read_text(dir_ / (tag + ".pid"))));
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(read_text(dir_ / "calls"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::vector<ScanEvent> run(const ScanOptions& options = fast()) {
        auto [tx, rx] = make_channel<ScanEvent>();
        run_scan_with(std::move(tx), options);
        std::vector<ScanEvent> events;
        while (auto ev = rx.try_recv()) events.push_back(std::move(*ev));
        return events;
    }

    // Short bounds for tests where the waiting is not the point.
    static ScanOptions fast() {
        ScanOptions o;
        o.query_timeout = std::chrono::milliseconds(400);
        o.kill_grace = std::chrono::milliseconds(200);
        o.scan_deadline = std::chrono::milliseconds(800);
        o.overall_deadline = std::chrono::milliseconds(1500);
        return o;
    }

    const fs::path& dir() const { return dir_; }
    const std::string& saved_path() const { return saved_path_; }

private:
    void write_script() {
        std::string s = "#!/bin/sh\necho \"$*\" >> '" + (dir_ / "calls").string() + "'\ncase \"$*\" in\n";
        for (const auto& [args, snippet] : replies_) s += "  \"" + args + "\") " + snippet + " ;;\n";
        s += "  *) exit 64 ;;\nesac\n";
        const auto path = dir_ / "bluetoothctl";
        write_text(path, s);
        ::chmod(path.c_str(), 0755);
    }

    fs::path dir_;
    std::string saved_path_;
    std::map<std::string, std::string> replies_;
};

}  // namespace hushlink::scan::testing
