// The built hushlink executable as a whole process: exit codes and which
// stream carries what.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Result of one child run. exit_code stays -1 if the spawn failed; out and err hold everything the
// child wrote to stdout and stderr.
struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Reads the whole file in binary mode, so the UTF-8 messages are compared byte for byte.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the binary with these arguments; stdin is /dev/null.
Outcome run(std::vector<std::string> args) {
    // mkstemp replaces the XXXXXX suffix in place with a unique name, so both arrays must be
    // writable; they then hold the paths read and unlinked below.
    char out_path[] = "/tmp/hushlink-out-XXXXXX";
    char err_path[] = "/tmp/hushlink-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order added: stdin from /dev/null, then the two temp
    // files onto descriptors 1 and 2.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);

    std::string binary = HUSHLINK_BINARY;
    // argv needs char*, hence the local copy of the path. args is taken by value so its strings
    // can lend data() too, and the list ends with nullptr.
    std::vector<char*> argv{binary.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // An empty configuration location, so the test never sees the user's file.
    std::vector<std::string> env_storage = {"XDG_CONFIG_HOME=/nonexistent-hushlink-test", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome outcome;
    pid_t pid = 0;
    if (posix_spawn(&pid, HUSHLINK_BINARY, &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal maps to 128 plus the signal number, so it never collides with the 0, 1
        // and 2 the tests expect.
        outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    close(err_fd);
    // Read only after waitpid, so the files hold everything the child wrote.
    outcome.out = slurp(out_path);
    outcome.err = slurp(err_path);
    unlink(out_path);
    unlink(err_path);
    return outcome;
}

TEST(Process, UsageErrorExitsTwoWithHintOnStderr) {
    const Outcome o = run({"--cli", "--preset", "-1"});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.out, "");
    // "-1" fails the preset's integer parse, and the parser's own message follows the colon. Usage
    // errors leave stdout empty and end with the help hint.
    EXPECT_EQ(o.err, "ошибка: некорректный пресет «-1»: invalid digit found in string\nподсказка: hushlink --help\n");
}

// A body the frame's 16-bit length cannot count is refused before any connection.
TEST(Process, RawBodyTooLongForOneFrameIsAUsageError) {
    // 2 * 65526 hex digits decode to 65526 bytes, one more than the 65525 the message gives as the
    // limit.
    const Outcome o = run({"--cli", "--mac", "00:11:22:33:44:55", "--raw", "0187:" + std::string(2 * 65526, '0')});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "ошибка: тело команды не помещается в один пакет: не больше 65525 байт, задано 65526\n"
              "подсказка: hushlink --help\n");
}

TEST(Process, UnknownArgumentBeforeHelpIsAUsageError) {
    // All arguments are checked before --help is acted on, so the unknown one fails even though
    // --help follows it.
    const Outcome o = run({"--frobnicate", "--help"});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "ошибка: неизвестный аргумент «--frobnicate» (см. --help)\nподсказка: hushlink --help\n");
}

TEST(Process, HelpWinsOverEverythingElse) {
    const Outcome o = run({"--cli", "--preset", "3", "--help"});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_TRUE(o.out.starts_with("hushlink — управление наушниками soundcore P20i / P30i\n"));
    // One empty line separates the last preset from the additional options, as in help_text().
    EXPECT_NE(o.out.find("  20  Больше высоких\n\nДополнительные опции:\n"), std::string::npos);
    EXPECT_TRUE(o.out.ends_with("  --hidden               (окно) запуститься свёрнутым в значок в системном лотке\n"
                                "  --json                 (CLI) печатать состояние строкой JSON\n"
                                "  --waybar               (CLI) печатать JSON для модуля custom в waybar\n"
                                "  --anc next             следующий режим шумоподавления из цикла кнопки\n"
                                "  --curve ИМЯ            (CLI) отправить сохранённую кривую эквалайзера\n"
                                "  --save-curve ИМЯ       (CLI) сохранить свою кривую эквалайзера устройства под именем\n"
                                "  --list-curves          (CLI) список сохранённых кривых эквалайзера\n"
                                "  --delete-curve ИМЯ     (CLI) удалить сохранённую кривую\n"));
    EXPECT_EQ(o.err, "");
}

// A curve nobody saved is a usage error, found before any device is dialled;
// listing needs no device.
TEST(Process, AnUnknownCurveIsAUsageError) {
    const Outcome unknown = run({"--cli", "--mac", "AA:BB:CC:DD:EE:FF", "--curve", "Кино"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "ошибка: неизвестная кривая «Кино»; список кривых: --list-curves\nподсказка: hushlink --help\n");
    // With XDG_CONFIG_HOME pointing nowhere, no curve is saved, so listing prints the empty
    // message and exits 0 without --mac.
    const Outcome list = run({"--cli", "--list-curves"});
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.out, "Сохранённых кривых нет\n");
}

TEST(Process, VersionPrintsTheProjectVersionAndWinsOverAllButHelp) {
    const std::string expected = std::string("hushlink ") + HUSHLINK_VERSION + "\n";
    // --version wins over --cli, --preset and --list-models wherever it stands; args.back() tells
    // the failing case apart in the message.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                 {"--cli", "--mac", "00:11:22:33:44:55", "--preset", "3", "--version"},
                                                 {"--version", "--cli", "--list-models"}}) {
        const Outcome o = run(args);
        EXPECT_EQ(o.exit_code, 0) << args.back();
        EXPECT_EQ(o.out, expected);
        EXPECT_EQ(o.err, "");
    }
    // --help comes first, and every argument is checked before either.
    const Outcome help = run({"--version", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("hushlink — управление наушниками soundcore P20i / P30i\n"));
    // An invalid value still exits 2 even with --version first.
    const Outcome bad = run({"--version", "--preset", "x"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.out, "");
}

TEST(Process, ModelListNeedsCliAndSendsNothing) {
    const Outcome o = run({"--cli", "--list-models", "--mac", "00:11:22:33:44:55", "--preset", "3"});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_TRUE(o.out.starts_with("Модели soundcore из Android-приложения (55):\n\nTWS-наушники:\n"));
    EXPECT_EQ(o.err, "");
}

// The window, the terminal mode and the model list alike: exit 2 with the
// hint, before a device is dialled or a window asked.
TEST(Process, ABadAddressIsAUsageErrorInEveryModeQuotedShort) {
    const std::vector<std::vector<std::string>> modes = {{}, {"--cli"}, {"--cli", "--list-models"}};
    for (const auto& mode : modes) {
        // A wrong shape, a too-short address and a 20000-character one; the trace cuts the address
        // to 16 characters to stay readable.
        for (const std::string& mac : {std::string("not-a-mac"), std::string("12:34"), std::string(20000, 'A')}) {
            std::vector<std::string> args = mode;
            args.insert(args.end(), {"--mac", mac});
            SCOPED_TRACE(fmt::format("{} --mac {}", fmt::join(mode, " "), mac.substr(0, 16)));
            const Outcome o = run(args);
            EXPECT_EQ(o.exit_code, 2);
            EXPECT_EQ(o.out, "");
            // A quoted address longer than 64 characters is cut to its first 64 plus an ellipsis,
            // so the 20000-character one shows as 64 A's then "…"; the shorter ones appear whole.
            EXPECT_EQ(o.err, fmt::format("ошибка: некорректный MAC-адрес «{}», ожидается AA:BB:CC:DD:EE:FF\n"
                                         "подсказка: hushlink --help\n",
                                         mac.size() > 64 ? std::string(64, 'A') + "…" : mac));
        }
    }
}

// No display of either kind (here neither a session bus nor XDG_RUNTIME_DIR
// either): the window's one line says why and what to do instead, with no
// line of a library before it.
TEST(Process, TheWindowWithoutAGraphicalSessionSaysSo) {
    const Outcome o = run({});
    // A build without the window prints this line instead, and the test then has nothing to check.
    if (o.err == "ошибка: графический интерфейс ещё не собран\n") GTEST_SKIP() << "a build without the window";
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "ошибка: не удалось открыть окно: нет графического сеанса (не заданы DISPLAY и WAYLAND_DISPLAY); "
              "для терминала — --cli\n");
}

TEST(Process, NonUtf8ArgumentIsReadLossily) {
    // Byte 0xff is not valid UTF-8. It is read lossily, and the expected text shows the three
    // bytes it becomes after "--".
    const Outcome o = run({"--\xff"});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.err, "ошибка: неизвестный аргумент «--\xef\xbf\xbd» (см. --help)\nподсказка: hushlink --help\n");
}

TEST(Process, TerminalModeWithoutAnyAddressIsARunTimeError) {
    // With no --mac and no saved address in the empty config location, terminal mode fails at run
    // time: exit 1 and no help hint, unlike usage errors.
    const Outcome o = run({"--cli"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "ошибка: укажите MAC-адрес: --mac AA:BB:CC:DD:EE:FF\n");
}

TEST(Process, ClosedOutputPipeEndsQuietly) {
    // SIGPIPE is back to its default, so the writer dies of it instead of reporting an error.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The read end is closed before the spawn, so the child's first write to stdout finds no
    // reader.
    close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char arg0[] = HUSHLINK_BINARY;
    char arg1[] = "--help";
    char* argv[] = {arg0, arg1, nullptr};
    // Ignored in the parent, which a child would inherit without the reset.
    auto* old = std::signal(SIGPIPE, SIG_IGN);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, HUSHLINK_BINARY, &actions, nullptr, argv, environ), 0);
    // The parent's own handling is restored right after the spawn, so the rest of the test run is
    // unaffected.
    std::signal(SIGPIPE, old);
    // Closes the parent's copy of the write end, leaving it only in the child.
    close(fds[1]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

}  // namespace
