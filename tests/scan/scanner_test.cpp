// The scanner against a fake bluetoothctl on PATH.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>
#include <string>
#include <vector>

#include "common/bluetooth_advice.hpp"
#include "protocol/catalogue.hpp"
#include "scan/process.hpp"
#include "scan/scan_options.hpp"
#include "fake_bluetoothctl.hpp"
#include "support/wait.hpp"

namespace hushlink::scan::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// "MAC|name|model id or -|flags" for each device, in list order.
Lines summary(const std::vector<FoundDevice>& list) {
    // Formats each device as MAC|name|model id or -, followed by |paired and |connected when set,
    // so whole lists compare as text.
    Lines out;
    for (const auto& d : list) {
        std::string s = d.mac + "|" + d.name + "|" + (d.model ? std::string(protocol::info(*d.model).id) : "-");
        if (d.paired) s += "|paired";
        if (d.connected) s += "|connected";
        out.push_back(s);
    }
    return out;
}

// Checks Started, Devices… (with Log lines among them), Finished and returns the device lists.
std::vector<Lines> device_lists(const std::vector<ScanEvent>& events) {
    std::vector<Lines> lists;
    EXPECT_GE(events.size(), 2u);
    // Stops before indexing when events are too few; the EXPECT above has already failed.
    if (events.size() < 2) return lists;
    EXPECT_TRUE(std::holds_alternative<scan_ev::Started>(events.front()));
    EXPECT_TRUE(std::holds_alternative<scan_ev::Finished>(events.back()));
    // Everything between Started and Finished must be Log or Devices. Log events are skipped so
    // the lists compare on their own; log_lines checks the log separately.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        if (std::holds_alternative<scan_ev::Log>(events[i])) continue;
        const auto* d = std::get_if<scan_ev::Devices>(&events[i]);
        EXPECT_NE(d, nullptr) << "event " << i;
        if (d) lists.push_back(summary(d->devices));
    }
    return lists;
}

Lines log_lines(const std::vector<ScanEvent>& events) {
    Lines lines;
    for (const auto& e : events) {
        if (const auto* l = std::get_if<scan_ev::Log>(&e)) lines.push_back(l->text);
    }
    return lines;
}

// Gives the error of the closing Finished event, nullopt meaning success. A missing or misplaced
// Finished becomes an error text, so the comparison fails with a reason.
std::optional<std::string> finish_error(const std::vector<ScanEvent>& events) {
    if (events.empty()) return "no events";
    const auto* f = std::get_if<scan_ev::Finished>(&events.back());
    if (f == nullptr) return "last event is not Finished";
    return f->error;
}

// A controller line of the kind that opens a scan; the parser must not take it for a device.
constexpr std::string_view kStarted = "\x1b[0;93m[CHG]\x1b[0m Controller 00:1A:7D:DA:71:13 Discovering: yes\n";

// ---- the usual run -----------------------------------------------------------

class Scanner : public FakeBluetoothctl {};

TEST_F(Scanner, ListsPairedDevicesThenFollowsTheScanAndRefreshesConnections) {
    // The connected query runs before and after the scan. first_then makes it name 01 the first
    // time and 02 the second, so the final list shows the flags refreshed. The second answer's
    // lower-case address still matches, and its name never replaces the known one.
    on("devices Connected", first_then("connected", canned("c1", "Device AA:00:00:00:00:01 soundcore P30i\n"),
                                       canned("c2", "Device aa:00:00:00:00:02 whatever\n")));
    on("devices Paired", canned("paired", "Device AA:00:00:00:00:01 soundcore P30i\n"
                                          "Device AA:00:00:00:00:02 soundcore Liberty 4 NC\n"
                                          "Device AA:00:00:00:00:03 Mouse\n"));
    // Answered but never asked, because the first paired listing already produced device lines.
    on("paired-devices", "exit 0");
    // Of these eleven lines only three change the list: the new BB01, the rename of AA02, and the
    // new bb02, which sorts before BB01 for its model. The controller lines, the RSSI change, the
    // unrecognised JBL, the repeated NEW, the ManufacturerData change, the same-name CHG of AA01
    // and the DEL add no Devices event.
    on("--timeout 8 scan on",
       canned("scan", std::string(kStarted) +
                          "\x1b[0;92m[NEW]\x1b[0m Device BB:00:00:00:00:01 Наушники Soundcore\r\n"
                          "\x1b[0;93m[CHG]\x1b[0m Device BB:00:00:00:00:01 RSSI: -60\n"
                          "[NEW] Device CC:00:00:00:00:09 JBL Flip 5\n"
                          "[CHG] Device AA:00:00:00:00:02 Mystery buds\n"
                          "[NEW] Device BB:00:00:00:00:01 Наушники Soundcore\n"
                          "[CHG] Device AA:00:00:00:00:01 ManufacturerData Key: 0x027d\n"
                          "[CHG] Device AA:00:00:00:00:01 soundcore P30i\n"
                          "\x1b[0;91m[DEL]\x1b[0m Device BB:00:00:00:00:01 Наушники Soundcore\n"
                          "[NEW] Device bb:00:00:00:00:02 soundcore A20i\n"
                          "[CHG] Controller 00:1A:7D:DA:71:13 Discovering: no\n"));

    const auto events = run();
    const auto lists = device_lists(events);
    EXPECT_EQ(finish_error(events), std::nullopt);
    const std::vector<Lines> expected = {
        // Paired listing: the mouse is dropped.
        {"AA:00:00:00:00:01|soundcore P30i|A3959|paired|connected",
         "AA:00:00:00:00:02|soundcore Liberty 4 NC|A3947|paired"},
        // A new unpaired device sorts after the ones with a model.
        {"AA:00:00:00:00:01|soundcore P30i|A3959|paired|connected",
         "AA:00:00:00:00:02|soundcore Liberty 4 NC|A3947|paired",
         "BB:00:00:00:00:01|Наушники Soundcore|-"},
        // The paired device renamed: flags and model kept.
        {"AA:00:00:00:00:01|soundcore P30i|A3959|paired|connected", "AA:00:00:00:00:02|Mystery buds|A3947|paired",
         "BB:00:00:00:00:01|Наушники Soundcore|-"},
        {"AA:00:00:00:00:01|soundcore P30i|A3959|paired|connected", "AA:00:00:00:00:02|Mystery buds|A3947|paired",
         "BB:00:00:00:00:02|soundcore A20i|A3948", "BB:00:00:00:00:01|Наушники Soundcore|-"},
        // Final list: the connected set has changed; the deleted device stays.
        {"AA:00:00:00:00:02|Mystery buds|A3947|paired|connected", "AA:00:00:00:00:01|soundcore P30i|A3959|paired",
         "BB:00:00:00:00:02|soundcore A20i|A3948", "BB:00:00:00:00:01|Наушники Soundcore|-"},
    };
    EXPECT_EQ(lists, expected);
    // The connected query is asked again once the scan ends; paired-devices is never asked.
    EXPECT_EQ(calls(), (Lines{"devices Connected", "devices Paired", "--timeout 8 scan on", "devices Connected"}));
}

TEST_F(Scanner, LeavesNoDescriptorBehindAndPassesNoneToTheTool) {
    // Descriptors this process hands to any child on purpose (not close-on-exec).
    std::set<std::string> inheritable;
    // Targets of descriptors this test process already leaves open across exec. Only pipes outside
    // this set count as passed to the tool by the scanner.
    for (const auto& [fd, target] : open_fds()) {
        if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) inheritable.insert(target);
    }
    // $$ expands to the fake script's own pid even inside the subshell, so the listing shows the
    // descriptors the tool itself held while answering.
    const auto list_fds = [&](const std::string& tag) {
        // In a subshell, so that the shell itself keeps no saved copy of its stdout.
        return "(ls -l /proc/$$/fd) > '" + (dir() / (tag + ".fds")).string() + "'";
    };
    on("devices Connected", list_fds("connected") + "; " + canned("c", "Device AA:00:00:00:00:01 soundcore\n"));
    on("devices Paired", list_fds("paired") + "; " + canned("p", "Device AA:00:00:00:00:01 soundcore\n"));
    on("--timeout 8 scan on", list_fds("scan") + "; " + canned("s", "[NEW] Device AA:00:00:00:00:02 soundcore\n"));

    const auto before = open_fds();
    const auto events = run();
    // Descriptor numbers and targets must match exactly, so every pipe and file the scan opened
    // was closed again.
    EXPECT_EQ(open_fds(), before);
    EXPECT_EQ(finish_error(events), std::nullopt);

    for (const std::string tag : {"connected", "paired", "scan"}) {
        const std::string listing = read_text(dir() / (tag + ".fds"));
        ASSERT_FALSE(listing.empty()) << tag;
        std::map<int, std::string> child_fds;
        std::istringstream in(listing);
        for (std::string line; std::getline(in, line);) {
            const auto arrow = line.find(" -> ");
            if (arrow == std::string::npos) continue;
            // The descriptor number is the last blank-separated word before the arrow of an ls -l
            // line.
            const auto num_start = line.rfind(' ', arrow - 1) + 1;
            child_fds[std::stoi(line.substr(num_start, arrow - num_start))] = line.substr(arrow + 4);
        }
        // Descriptor 1, redirected to the .fds file, must show up; otherwise the listing was not
        // parsed at all.
        ASSERT_TRUE(child_fds.contains(1)) << listing;
        for (const auto& [fd, target] : child_fds) {
            // Descriptors 0 to 2 are the tool's standard streams. Any other pipe it holds must be
            // one this process already made inheritable, so a scanner pipe without close-on-exec
            // fails here.
            if (fd <= 2) continue;
            EXPECT_TRUE(!target.starts_with("pipe:") || inheritable.contains(target))
                << tag << " got fd " << fd << " -> " << target;
        }
    }
}

// ---- paired listing with the older form as fallback -----------------------------

struct PairedCase {
    // One answer to devices Paired. The connected query fails in every case and the scan prints
    // nothing, so the listing and the final list must both equal listed.
    std::string label;
    std::string paired;         // snippet for "devices Paired"
    bool older_form_runs;       // "paired-devices" is asked
    Lines listed;               // the first Devices list
};

void PrintTo(const PairedCase& c, std::ostream* os) { *os << c.label; }

class PairedListing : public FakeBluetoothctl, public ::testing::WithParamInterface<PairedCase> {};

TEST_P(PairedListing, FallsBackOnlyWhenTheFirstFormGaveNothing) {
    const auto& c = GetParam();
    on("devices Connected", "exit 1");
    on("devices Paired", c.paired);
    on("paired-devices", "echo 'Device 11:11:11:11:11:11 soundcore P20i'");
    on("--timeout 8 scan on", "exit 0");

    const auto events = run();
    const auto lists = device_lists(events);
    // With no scan output only two lists come: the listing and the final one.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], c.listed);
    EXPECT_EQ(lists[1], c.listed);
    EXPECT_EQ(finish_error(events), std::nullopt);
    Lines expected_calls = {"devices Connected", "devices Paired"};
    if (c.older_form_runs) expected_calls.push_back("paired-devices");
    // Whatever the listing did, the scan and the second connected query follow it.
    expected_calls.insert(expected_calls.end(), {"--timeout 8 scan on", "devices Connected"});
    EXPECT_EQ(calls(), expected_calls);
}

// What the older form's answer yields: its device, marked paired, with the model recognised from
// the name.
const Lines kOlder = {"11:11:11:11:11:11|soundcore P20i|A3949|paired"};

// The older form is asked whenever the listing gave no device line or did not exit with 0.
// Failing, being killed or hanging after printing a device line all discard that line. A foreign
// device still counts as an answer and leaves the list empty. With a repeated address, the last
// line for it wins.
INSTANTIATE_TEST_SUITE_P(
    Scan, PairedListing,
    ::testing::Values(
        PairedCase{"DeviceLinePrinted", "echo 'Device 22:22:22:22:22:22 soundcore Space One'", false,
                   {"22:22:22:22:22:22|soundcore Space One|A3035|paired"}},
        // A device line counts even when the device is not one of ours.
        PairedCase{"OnlyForeignDevice", "echo 'Device 22:22:22:22:22:22 Keyboard'", false, {}},
        PairedCase{"NoDeviceLine", "echo 'Invalid command'; echo 'Device'", true, kOlder},
        PairedCase{"Silent", "exit 0", true, kOlder},
        PairedCase{"FailsAfterPrinting", "echo 'Device 22:22:22:22:22:22 soundcore Space One'; exit 1", true,
                   kOlder},
        PairedCase{"Killed", "kill -KILL $$", true, kOlder},
        PairedCase{"Hangs", "echo 'Device 22:22:22:22:22:22 soundcore Space One'; exec sleep 60", true, kOlder},
        // Later lines for the same address replace earlier ones.
        PairedCase{"RepeatedAddress",
                   "echo 'Device 22:22:22:22:22:22 soundcore A3948'; echo 'Device 22:22:22:22:22:22 soundcore P2 Mini'",
                   false, {"22:22:22:22:22:22|soundcore P2 Mini|A3944|paired"}}),
    [](const auto& info) { return info.param.label; });

// ---- how the scan process ends ----------------------------------------------------

struct EndingCase {
    std::string label;
    std::string scan;  // snippet for the scan
    std::optional<std::string> error;
    Lines final_list;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.label; }

class ScanEnding : public FakeBluetoothctl, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(ScanEnding, DecidesTheScanError) {
    const auto& c = GetParam();
    on("devices Connected", "exit 0");
    on("devices Paired", "echo 'Device 11:11:11:11:11:11 soundcore P20i'");
    on("--timeout 8 scan on", c.scan);

    const auto events = run();
    const auto lists = device_lists(events);
    // At least the listing and the final list come out; only the last one is compared.
    ASSERT_GE(lists.size(), 2u);
    EXPECT_EQ(lists.back(), c.final_list);
    EXPECT_EQ(finish_error(events), c.error);
}

// Expected entries: the paired device from the listing, the scanned one with its model, one
// recognised by the brand word only, and one whose invalid byte became U+FFFD.
const std::string kPairedOnly = "11:11:11:11:11:11|soundcore P20i|A3949|paired";
const std::string kScanned = "33:33:33:33:33:33|soundcore Liberty 5|A3957";
const std::string kPlain = "55:55:55:55:55:55|soundcore|-";
const std::string kReplaced = "44:44:44:44:44:44|soundcore \uFFFD|-";

// An exit-status error is a fixed text followed by describe's form. The signal case lists no
// scanned device because the shell died before printing. InvalidUtf8 puts the model first, then
// plain "soundcore" before the replaced name, which it is a prefix of. AdapterOff and NoSystemBus
// map the tool's words and its abort to advice texts instead of the plain status.
INSTANTIATE_TEST_SUITE_P(
    Scan, ScanEnding,
    ::testing::Values(
        EndingCase{"Success", "echo '[NEW] Device 33:33:33:33:33:33 soundcore Liberty 5'", std::nullopt,
                   {kPairedOnly, kScanned}},
        EndingCase{"ExitCode", "echo '[NEW] Device 33:33:33:33:33:33 soundcore Liberty 5'; exit 3",
                   "bluetoothctl завершился с кодом exit status: 3", {kPairedOnly, kScanned}},
        EndingCase{"Signal", "kill -TERM $$", "bluetoothctl завершился с кодом signal: 15 (SIGTERM)", {kPairedOnly}},
        // A line that is not UTF-8 is read with U+FFFD in place of the bad bytes.
        EndingCase{"InvalidUtf8",
                   "printf '[NEW] Device 33:33:33:33:33:33 soundcore Liberty 5\\n[NEW] Device "
                   "44:44:44:44:44:44 soundcore \\377\\n[NEW] Device 55:55:55:55:55:55 soundcore\\n'",
                   std::nullopt, {kPairedOnly, kScanned, kPlain, kReplaced}},
        // Reading goes on after it, so the tool never writes into a closed pipe however
        // much it prints afterwards.
        EndingCase{"InvalidUtf8ThenMuchMore",
                   "printf '[NEW] Device 44:44:44:44:44:44 soundcore \\377\\n'; i=0; while [ $i -lt 3000 ]; do "
                   "echo \"[CHG] Device 44:44:44:44:44:44 RSSI: -$i\"; i=$((i+1)); done; "
                   "echo '[NEW] Device 55:55:55:55:55:55 soundcore'; "
                   "echo '[NEW] Device 33:33:33:33:33:33 soundcore Liberty 5'",
                   std::nullopt, {kPairedOnly, kScanned, kPlain, kReplaced}},
        // A last line without its line end still counts.
        EndingCase{"UnterminatedLastLine", "printf '[NEW] Device 33:33:33:33:33:33 soundcore Liberty 5'",
                   std::nullopt, {kPairedOnly, kScanned}},
        // Printed, then silent until ended at the deadline.
        EndingCase{"Hangs", "echo '[NEW] Device 33:33:33:33:33:33 soundcore Liberty 5'; exec sleep 60",
                   std::string(kScanHangError), {kPairedOnly, kScanned}},
        EndingCase{"HangsIgnoringTerm",
                   "trap '' TERM; echo '[NEW] Device 33:33:33:33:33:33 soundcore Liberty 5'; exec sleep 60",
                   std::string(kScanHangError), {kPairedOnly, kScanned}},
        // What bluetoothctl says when the adapter stands in the way, and how it ends without a system bus.
        EndingCase{"AdapterOff",
                   "echo 'Discovery started'; echo 'Failed to start discovery: org.bluez.Error.NotReady'",
                   std::string(advice::kAdapterOff), {kPairedOnly}},
        EndingCase{"NoSystemBus", "echo 'dbus[1]: assertion \"connection != NULL\" failed' >&2; kill -ABRT $$",
                   std::string(kNoSystemBusError), {kPairedOnly}},
        // Output closed early, the process lingers.
        EndingCase{"ClosesOutputThenHangs", "exec >&-; exec sleep 60", std::string(kScanHangError),
                   {kPairedOnly}}),
    [](const auto& info) { return info.param.label; });

// bluetoothctl 5.66 answers every query so when no adapter is there; the
// scan itself is not started then.
TEST_F(Scanner, NoAdapterIsSaidAndNothingIsScanned) {
    on("devices Connected", "echo 'No default controller available'");
    on("devices Paired", "echo 'No default controller available'");
    on("paired-devices", "echo 'No default controller available'");
    on("--timeout 8 scan on", "echo 'No default controller available'");
    const auto events = run();
    // Only the listing and the final list come out, both empty.
    EXPECT_EQ(device_lists(events), (std::vector<Lines>{{}, {}}));
    EXPECT_EQ(finish_error(events), std::string(advice::kNoAdapter));
    // No call may start the scan once the queries reported no adapter.
    for (const auto& call : calls()) EXPECT_EQ(call.find("scan on"), std::string::npos) << call;
}

TEST_F(Scanner, CoreDumpIsNamedInTheError) {
    on("devices Connected", "exit 0");
    on("devices Paired", "exit 0");
    on("paired-devices", "exit 0");
    // ulimit lifts the core size limit where allowed, and cd moves the working directory into the
    // temporary directory so a core written there can be found below. Then the shell kills itself
    // with SIGSEGV.
    on("--timeout 8 scan on", "ulimit -c unlimited 2>/dev/null; cd '" + dir().string() + "'; kill -SEGV $$");
    const auto error = finish_error(run());
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("bluetoothctl завершился с кодом signal: 11 (SIGSEGV)")) << *error;
    // Where the system writes cores into the working directory, the flag must show.
    bool core_written = false;
    for (const auto& e : fs::directory_iterator(dir())) {
        core_written = core_written || e.path().filename().string().starts_with("core");
    }
    // Whether a core is written depends on system settings, so the suffix is required only when
    // one appeared.
    if (core_written) {
        EXPECT_EQ(*error, "bluetoothctl завершился с кодом signal: 11 (SIGSEGV) (core dumped)");
    }
}

TEST_F(Scanner, MissingToolStillReportsEveryStep) {
    const auto empty = dir() / "empty";
    fs::create_directory(empty);
    ::setenv("PATH", empty.c_str(), 1);
    const auto events = run();
    // Even with no tool to start, Started, two empty lists and Finished all come out.
    EXPECT_EQ(device_lists(events), (std::vector<Lines>{{}, {}}));
    // The system's start-failure text appears inside the error.
    EXPECT_EQ(finish_error(events),
              "не удалось запустить bluetoothctl (No such file or directory (os error 2)); установите bluez и "
              "проверьте адаптер");
}

TEST_F(Scanner, FailedWaitIsReportedWithTheSystemText) {
    // With SIGCHLD ignored the system reaps children itself and waitpid fails.
    on("devices Connected", "exit 0");
    on("devices Paired", "echo 'Device 11:11:11:11:11:11 soundcore P20i'");
    on("--timeout 8 scan on", "echo '[NEW] Device 33:33:33:33:33:33 soundcore Liberty 5'");
    // Ignoring SIGCHLD makes the kernel reap children at once, so every wait fails. The old action
    // is restored right after the run so later tests wait normally.
    struct sigaction ignore{}, saved{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &saved);
    const auto events = run();
    ::sigaction(SIGCHLD, &saved, nullptr);

    // The listings failed too (nothing paired); the scan line was still read.
    EXPECT_EQ(device_lists(events), (std::vector<Lines>{{}, {kScanned}, {kScanned}}));
    // The failed wait's errno text becomes the finish error.
    EXPECT_EQ(finish_error(events), "No child processes (os error 10)");
}

TEST_F(Scanner, PropertyChangesKeepTheNameAndAnAliasChangeRenames) {
    on("devices Connected", "exit 0");
    on("devices Paired", "echo 'Device 11:11:11:11:11:11 soundcore P20i'");
    on("--timeout 8 scan on", canned("scan", "[CHG] Device 11:11:11:11:11:11 Connected: yes\n"
                                             "\x1b[0;93m[CHG]\x1b[0m Device 11:11:11:11:11:11 ServicesResolved: yes\n"
                                             "[CHG] Device 11:11:11:11:11:11 Trusted: yes\n"
                                             "[CHG] Device 11:11:11:11:11:11 Alias: Наушники в офисе\n"
                                             "[CHG] Device 11:11:11:11:11:11 Paired: yes\n"));
    const auto events = run();
    // Connected: yes and the other property lines change neither the name nor the flags. Only the
    // alias line renames the device, which adds one list.
    EXPECT_EQ(device_lists(events), (std::vector<Lines>{{kPairedOnly},
                                                        {"11:11:11:11:11:11|Наушники в офисе|A3949|paired"},
                                                        {"11:11:11:11:11:11|Наушники в офисе|A3949|paired"}}));
    EXPECT_EQ(finish_error(events), std::nullopt);
}

// An endless listing is ended at its time bound holding no more than the kept part;
// a long one that ends is read up to the limit. Each is told once.
TEST_F(Scanner, ListingOutputIsCutAtOneMebibyte) {
    // The first connected query answers with nothing. The second, after the scan, prints the same
    // device line without end, is ended at its time bound and counts as no connected set, so the
    // final list has no connected flag.
    on("devices Connected", first_then("c", "exit 0", "exec yes 'Device 11:11:11:11:11:11 soundcore P20i'"));
    // One device line, then two mebibytes of '#' on a single line, then a device line beyond the
    // one-mebibyte limit that is never read; only the first device is listed.
    on("devices Paired",
       "echo 'Device 11:11:11:11:11:11 soundcore P20i'; head -c 2097152 /dev/zero | tr '\\0' '#'; "
       "echo; echo 'Device 33:33:33:33:33:33 soundcore Liberty 5'");
    on("--timeout 8 scan on", "exit 0");
    const auto events = run();
    EXPECT_EQ(device_lists(events), (std::vector<Lines>{{kPairedOnly}, {kPairedOnly}}));
    EXPECT_EQ(log_lines(events), Lines{"Поиск устройств: вывод bluetoothctl длиннее 1048576 байт, остаток отброшен"});
    EXPECT_EQ(finish_error(events), std::nullopt);
}

TEST_F(Scanner, ScanLineIsCutAtFourKibibytes) {
    on("devices Connected", "exit 0");
    on("devices Paired", "exit 0");
    on("paired-devices", "exit 0");
    // Three scan lines: a name padded with a million x, a name that printf pads to 5000 columns
    // before its y, and an ordinary one.
    on("--timeout 8 scan on",
       "printf '[NEW] Device 33:33:33:33:33:33 soundcore Liberty 5 '; head -c 1000000 /dev/zero | tr '\\0' x; "
       "echo; printf '[NEW] Device 44:44:44:44:44:44 soundcore %5000s\\n' y; "
       "echo '[NEW] Device 55:55:55:55:55:55 soundcore'");
    const auto events = run();
    // The cut is told once, although two lines were cut.
    EXPECT_EQ(log_lines(events),
              Lines{"Поиск устройств: строка вывода bluetoothctl длиннее 4096 байт, остаток строки отброшен"});
    EXPECT_EQ(finish_error(events), std::nullopt);
    // The last Devices event sits just before Finished.
    ASSERT_TRUE(std::holds_alternative<scan_ev::Devices>(events[events.size() - 2]));
    const auto& found = std::get<scan_ev::Devices>(events[events.size() - 2]).devices;
    ASSERT_EQ(found.size(), 3u);
    // Each long line kept its first 4096 bytes: the line start, then the name.
    const std::size_t name_bytes = 4096 - std::string_view("[NEW] Device 33:33:33:33:33:33 ").size();
    EXPECT_EQ(found[0].mac, "33:33:33:33:33:33");
    EXPECT_EQ(found[0].name, "soundcore Liberty 5 " + std::string(name_bytes - 20, 'x'));
    // The kept part of the 44 line ends in the blanks before its y and is trimmed to "soundcore".
    // It ties with 55 by name, and since neither has a model it keeps its earlier place.
    EXPECT_EQ(found[1].mac, "44:44:44:44:44:44");
    EXPECT_EQ(found[2].mac, "55:55:55:55:55:55");
    EXPECT_EQ(found[2].name, "soundcore");  // the blanks of its name, cut, are trimmed
}

// A tool that never answers is still told as hung, and the whole scan keeps its bound:
// the queries before the scan leave it its time, the one after it gets what is left.
TEST_F(Scanner, ToolThatNeverAnswersEndsWithinTheOverallBound) {
    on("devices Connected", hang("connected"));
    on("devices Paired", hang("paired"));
    on("paired-devices", hang("older"));
    on("--timeout 8 scan on", hang("scan"));
    const auto options = fast();
    const auto start = Clock::now();
    const auto events = run(options);
    const auto took = Clock::now() - start;
    // A scan ended without printing anything is still reported as hung.
    EXPECT_EQ(finish_error(events), kScanHangError);
    // Every query timed out, so the listing and the final list are both empty.
    EXPECT_EQ(device_lists(events), (std::vector<Lines>{{}, {}}));
    EXPECT_LT(took, options.overall_deadline + 2 * options.kill_grace);
}

// ---- the real time bounds, once each ---------------------------------------------

bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Uses default options. The paired listing answers after four seconds and must still be used, so
// the default query time-out is longer than that.
TEST_F(Scanner, ColdServiceAnswersTheListingAfterFourSeconds) {
    on("devices Connected", "echo 'Device 11:11:11:11:11:11 x'");
    on("devices Paired", "sleep 4; echo 'Device 11:11:11:11:11:11 soundcore P20i'");
    on("--timeout 8 scan on", "exit 0");
    const auto events = run(ScanOptions{});
    // The connected query answers at once both times, so both lists carry the connected flag.
    EXPECT_EQ(device_lists(events), (std::vector<Lines>{{"11:11:11:11:11:11|soundcore P20i|A3949|paired|connected"},
                                                        {"11:11:11:11:11:11|soundcore P20i|A3949|paired|connected"}}));
}

TEST_F(Scanner, HungQueryIsEndedAfterTenSeconds) {
    on("devices Connected", first_then("c", hang("query"), "echo 'Device 11:11:11:11:11:11 x'"));
    on("devices Paired", "echo 'Device 11:11:11:11:11:11 soundcore P20i'");
    on("--timeout 8 scan on", "exit 0");
    const auto start = Clock::now();
    const auto events = run(ScanOptions{});
    const auto took = Clock::now() - start;

    // The default query time-out is ten seconds; the margin of one and a half seconds covers the
    // kill and the remaining quick calls.
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 11500ms);
    // The hung query's shell exec'd into sleep under the same pid, and that process must be gone.
    EXPECT_TRUE(gone(recorded_pid("query")));
    // The hung query counted as an empty connected set; the later one answered.
    EXPECT_EQ(device_lists(events), (std::vector<Lines>{{"11:11:11:11:11:11|soundcore P20i|A3949|paired"},
                                                        {"11:11:11:11:11:11|soundcore P20i|A3949|paired|connected"}}));
    EXPECT_EQ(finish_error(events), std::nullopt);
}

TEST_F(Scanner, HungScanIsEndedThirteenSecondsAfterItsStart) {
    on("devices Connected", "exit 0");
    on("devices Paired", "exit 0");
    on("paired-devices", "exit 0");
    on("--timeout 8 scan on", "echo '[NEW] Device 33:33:33:33:33:33 soundcore Liberty 5'; " + hang("scan"));
    const auto start = Clock::now();
    const auto events = run(ScanOptions{});
    const auto took = Clock::now() - start;

    // The queries answer at once, so nearly all of the time is the scan's default thirteen-second
    // deadline; up to two seconds more covers ending the tool and the final query.
    EXPECT_GE(took, 13s);
    EXPECT_LT(took, 15s);
    EXPECT_TRUE(gone(recorded_pid("scan")));
    // The empty listing, the list after the scanned device, then the final list after the hang.
    EXPECT_EQ(device_lists(events), (std::vector<Lines>{{}, {kScanned}, {kScanned}}));
    EXPECT_EQ(finish_error(events), kScanHangError);
}

// Asked to stop (the program ends), a scan returns wherever it waits, its tool
// killed, and reports nothing more. The bounds are an hour here: a stop that
// did not end the wait would hang the test until ctest's time-out.
TEST_F(Scanner, StopEndsTheScanWhereverItWaitsAndKillsTheTool) {
    struct Case {
        const char* waiting_in;  // the call that hangs
        const char* tag;
    };
    // The hang is placed once in a query before the scan and once in the scan itself.
    for (const Case c : {Case{"devices Connected", "query"}, Case{"--timeout 8 scan on", "scan"}}) {
        SCOPED_TRACE(c.waiting_in);
        // Replies persist in the fixture between iterations, so every call is reset to exit 0
        // before this iteration's hang is set.
        for (const char* call : {"devices Connected", "devices Paired", "paired-devices", "--timeout 8 scan on"}) {
            on(call, "exit 0");
        }
        on(c.waiting_in, hang(c.tag));
        auto [tx, rx] = make_channel<ScanEvent>();
        // jthread hands the lambda its own stop_token, which run_scan_with receives. Bounds of
        // hours ensure that only the stop can end the wait.
        std::jthread scan([out = std::move(tx)](std::stop_token stop) mutable {
            ScanOptions options;
            options.query_timeout = 1h;
            options.scan_deadline = 1h;
            options.overall_deadline = 2h;
            run_scan_with(std::move(out), options, std::move(stop));
        });
        const std::filesystem::path pid_file = dir() / (std::string(c.tag) + ".pid");
        // The pid file is written just before the tool execs into sleep, so a non-empty file means
        // the tool has reached its hang; file_size fails while the file is missing.
        ASSERT_TRUE(test::wait_until(
            [&] {
                std::error_code ec;
                return std::filesystem::file_size(pid_file, ec) > 0 && !ec;
            },
            5s));
        const pid_t tool = recorded_pid(c.tag);
        // join returns only once run_scan_with has returned, and by then the tool must already be
        // gone.
        scan.request_stop();
        scan.join();
        EXPECT_TRUE(gone(tool));
        std::vector<ScanEvent> events;
        while (auto event = rx.try_recv()) events.push_back(std::move(*event));
        // A stopped scan sends no Finished event.
        EXPECT_FALSE(std::ranges::any_of(
            events, [](const ScanEvent& e) { return std::holds_alternative<scan_ev::Finished>(e); }));
    }
}

}  // namespace
}  // namespace hushlink::scan::testing
