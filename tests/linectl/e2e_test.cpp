// linectl end to end: the real binary against the simulated ADSL driver, each run inside a private
// mount namespace (tests/linectl/sandbox.sh) with its own /var, /dev, /proc and working directory.
// A case gives the driver's line state, the command line, and expects standard output, standard
// error, the exit status and the requests the driver saw, in order.
#include "run.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// Runs linectl as a child process and compares everything it leaves behind with what a case
// expects. A row of a case table becomes a LineCase, which check hands to run_linectl; that
// function builds a temporary directory, starts the Simulator if the setup wants one, runs the
// program and gathers an Outcome. The simulator has to be ready before linectl starts and stopped
// before its log is read. The tables cover the command line and each command in turn, while the
// separate tests look at files, long reports and system call traces that a LineCase cannot
// describe.
const std::string usage =
    "Usage: linectl begin\n"
    "                 [--up]\n"
    "                 [--modulation {a|d|l|t|2|p|e|m}]\n"
    "                 [--bitswap {on|off}]\n"
    "                 [--sra {on|off}]\n"
    "       linectl end\n"
    "       linectl connect [--up] [--down]\n"
    "       linectl info [--state] [--show] [--stats]\n"
    "       linectl fwversion\n"
    "       linectl driverversion\n"
    "       linectl version\n"
    "       linectl delt [--start] [--status] [--show {actpsd|actatp|hlinscale|hlin|qln|snr|bits|gains}]\n"
    "       linectl help\n";

// Reading with >> skips runs of white space, so no empty words come out, and a blank text gives an
// empty vector.
std::vector<std::string> split_words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The emulator that runs the target's programs in a cross build, else nothing.
std::vector<std::string> emulator()
{
    // The words go in front of a program's path in an argument vector. With no words the path
    // itself comes first and the program is started directly.
    return split_words(LINECTL_EMULATOR);
}

std::string fixture(const std::string &name)
{
    return read_file(std::string(LINECTL_TEST_DIR) + "/fixtures/" + name);
}

// A value as the driver's byte order lays it out in a logged request.
std::string hex32(uint32_t v)
{
    // Copying the bytes keeps the order they have in memory, so the text depends on the machine
    // the tests are built for. The value 0x10000 gives "00000100" on a little-endian target and
    // "00010000" on a big-endian one.
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    // Eight hex digits and the terminator.
    char out[9];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    return out;
}

// Builds the log line expected for a request that carries one four-byte value: number, size, then
// the bytes. A value of 0 is logged as the word "zero", so sent(0x2d27a, 0) gives "0x2d27a 4 zero"
// and not eight digits.
std::string sent(unsigned long number, uint32_t value)
{
    char name[16];
    std::snprintf(name, sizeof name, "0x%lx", number);
    return std::string(name) + " 4 " + (value ? hex32(value) : "zero");
}

// The simulated driver of one case, started before and stopped after linectl runs.
class Simulator {
public:
    // Returns once the child has printed its first line, has died, or has stayed silent too long.
    // Only a failing pipe throws here; the other failures show as ready() being false, which the
    // caller has to test.
    Simulator(const TempDir &dir, const std::string &state)
    {
        // The child is given only the path of this file, so the text has to be in place before the
        // fork.
        dir.write("state", state);
        int out[2];
        // The close-on-exec flag keeps the original pipe ends out of the simulator. The copy that
        // dup2 puts on descriptor 1 does not inherit the flag, so its standard output stays
        // connected.
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        std::vector<std::string> argv = emulator();
        argv.insert(argv.end(), {build_path("adsl-sim"), "--socket", dir / "sock", "--state", dir / "state", "--log",
                                 dir / "log", "--link-status", dir / "proc/dslLinkStatus"});
        // These pointers refer to the strings inside argv, so argv must not change from here until
        // the exec. The vector is finished before the fork, which leaves the child little to do.
        std::vector<char *> args;
        for (auto &a : argv)
            args.push_back(a.data());
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        // If fork fails, pid_ is -1: the parent goes on, finds the pipe closed without a "ready",
        // and stop() has nothing to kill.
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            execvp(args[0], args.data());
            // Reached only when the exec failed. _exit skips the exit handlers and buffered output
            // copied from the test program, which would otherwise run or be written a second time.
            _exit(127);
        }
        // While the parent holds this end open, the read below could not see end of file if the
        // child died, and the wait would last until the timeout.
        close(out[1]);
        // Wait for its "ready" (or its death, which closes the pipe).
        std::string got;
        char c;
        pollfd p{out[0], POLLIN, 0};
        // Reads single bytes so that it stops right at the newline. The limit of 20000 ms applies
        // to each byte, not to the whole line.
        while (got.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1)
            got += c;
        close(out[0]);
        // The whole line has to match; a partial line or another message counts as a failed start.
        ready_ = got == "ready\n";
    }
    // Covers the paths that leave run_linectl by an exception, where the explicit stop() is not
    // reached.
    ~Simulator() { stop(); }

    bool ready() const { return ready_; }

    // Waits for the child to be gone, so whatever it wrote to its log is there when this returns.
    // Resetting pid_ makes a second call harmless, which matters because the destructor calls this
    // again after an explicit stop.
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Bits tested with & in run_linectl. real_device and refusing_device both leave out the simulator;
// only refusing_device also passes --adsl-device to the sandbox script.
enum Setup : unsigned {
    plain = 0,
    no_tmp_dir = 1 << 0,        // the working directory has no tmp/ for the result file
    real_device = 1 << 1,       // no simulator: the production path to /dev/adsl0 (absent)
    refusing_device = 1 << 2,   // ... with a /dev/adsl0 whose driver refuses every request
};

// The rows fill the members by position, so their order here is part of every table. setup comes
// last and has a default, which lets ordinary rows leave it out.
struct LineCase {
    std::string name;
    std::string state;
    std::vector<std::string> args;
    std::string out;        // "@name": the fixture of that name
    std::string err;
    int status;
    // One log line per entry, compared as a whole list: a missing, extra or reordered request
    // fails the case.
    std::vector<std::string> requests;
    unsigned setup = plain;
};

// Used by GoogleTest to describe the parameter of a failing case, here as the command line that
// was run.
std::ostream &operator<<(std::ostream &os, const LineCase &c)
{
    os << "linectl";
    for (const auto &a : c.args)
        os << " " << a;
    return os;
}

struct Outcome {
    RunResult result;
    std::vector<std::string> requests;
    bool marker_created = false;
    std::string annex_command;      // what the firmware command was given, if it ran
    std::string var_listing;        // what was left in /var
};

// Does one complete run in a directory of its own, so runs share no state. It checks nothing about
// linectl and returns what it saw; it throws if the simulator does not come up. The default uptime
// is 93784 whole seconds, that is 26 hours, 3 minutes and 4 seconds, the figures the time report
// test expects.
Outcome run_linectl(const std::string &state, const std::vector<std::string> &args, unsigned setup,
                    const std::string &uptime = "93784.52 5000.10\n")
{
    TempDir dir;
    mkdir((dir / "proc").c_str(), 0755);
    mkdir((dir / "work").c_str(), 0755);
    mkdir((dir / "bin").c_str(), 0755);
    // Without this directory linectl cannot create its result file, which the begin table expects
    // to be reported with errno=2.
    if (!(setup & no_tmp_dir))
        mkdir((dir / "work/tmp").c_str(), 0755);
    dir.write("proc/uptime", uptime);
    // The firmware command of the annex-B letter, as found on the gateway's PATH.
    dir.write("bin/wan", "#!/bin/sh\necho \"$@\" >> " + dir / "annex-command" + "\n");
    // The script must be executable to run as a command. It appends its arguments to the file, so
    // two calls would leave two lines and fail a comparison with a single one.
    chmod((dir / "bin/wan").c_str(), 0755);

    // The directory's own bin comes first, so its wan is found before one installed on the system.
    // LANG=C keeps the wording of system messages fixed, as one info case compares the text that
    // cat prints for a missing file. Leak detection is turned off for builds with
    // AddressSanitizer.
    std::vector<std::string> env = {"PATH=" + dir / "bin" + ":/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C",
                                    "ASAN_OPTIONS=detect_leaks=0"};
    // Declared after dir and so destroyed before it: on an exception the simulator is stopped
    // while its socket, state and log directory is still there.
    std::unique_ptr<Simulator> sim;
    if (!(setup & (real_device | refusing_device))) {
        sim = std::make_unique<Simulator>(dir, state);
        // Stops the test with a clear cause; otherwise linectl would run without a driver and fail
        // with misleading output.
        if (!sim->ready())
            throw std::runtime_error("the simulated driver did not start");
        // Set only when a simulator is running, so the two device setups leave linectl on its way
        // to /dev/adsl0.
        env.push_back("LINECTL_ADSL_SIMULATOR=" + dir / "sock");
    }

    std::vector<std::string> argv = {"bash", source_path("tests/linectl/sandbox.sh"), dir.path()};
    if (setup & refusing_device)
        argv.push_back("--adsl-device");
    // After linectl, what it left in /var (it must leave nothing: the link-status copy is removed).
    argv.insert(argv.end(), {"--", "/bin/sh", "-c", "\"$@\"; s=$?; ls -A /var > " + dir / "var-listing" + "; exit $s",
                             "sh"});
    // From here on the words become "$@" of the shell command above, where the preceding "sh"
    // fills $0. The emulator has to come directly before linectl, since it is to run that program
    // and not the shell. That command saves linectl's status in s before ls runs, because ls would
    // replace it.
    for (const auto &e : emulator())
        argv.push_back(e);
    argv.push_back(build_path("linectl"));
    argv.insert(argv.end(), args.begin(), args.end());

    RunOptions options;
    options.env = env;
    Outcome o;
    o.result = run_program("/bin/bash", argv, options);
    // Has to come before the log is read, so that the simulator has finished with the file.
    if (sim)
        sim->stop();
    // Each line of the log becomes one request. Without a simulator nobody writes this log, and
    // the rows for those setups expect an empty list.
    std::istringstream log(read_file(dir / "log"));
    for (std::string line; std::getline(log, line);)
        o.requests.push_back(line);
    // Looks only at whether the file exists, not at what is in it.
    o.marker_created = access((dir / "work/tmp/linectl_result.txt").c_str(), F_OK) == 0;
    o.annex_command = read_file(dir / "annex-command");
    o.var_listing = read_file(dir / "var-listing");
    return o;
}

// Compares every part of a LineCase without stopping at the first difference, so one failure shows
// output, status and requests together.
void check(const LineCase &c)
{
    Outcome o = run_linectl(c.state, c.args, c.setup);
    // An output such as "@show-up.out" is replaced by the text of that fixture; anything else is
    // taken literally.
    std::string out = c.out.starts_with("@") ? fixture(c.out.substr(1)) : c.out;
    EXPECT_EQ(o.result.out, out);
    EXPECT_EQ(o.result.err, c.err);
    EXPECT_EQ(o.result.status, c.status);
    EXPECT_EQ(o.requests, c.requests);
    // ls -A leaves out only "." and "..", so an empty listing means that no file remained, hidden
    // ones included.
    EXPECT_EQ(o.var_listing, "");
}

// Pieces of simulator state are joined by plain concatenation, so each has to end with a newline
// or the next directive would run into it.
const std::string versions = "versions.version 1.2.3\nversions.firmware FW-9.8\ndriver-version D1.0\n";
// The doubled backslash puts the two characters \\n into the state file as part of the link text,
// while the real newline after it ends the directive. Rows change one detail by appending a
// directive again: with "state.channel 1" added, the later value replaces the 2 given here.
const std::string showtime = "link-status adsl0: up\\n\nstate.text SHOWTIME\nstate.channel 2\n"
                             "state.rate-up 1023\nstate.rate-down 8191\n";
const std::string header = "linectl: ADSL driver and PHY status\n";
const std::string interleave_rates =
    "channel:Interleave\nUpstream rate = 1023 Kbps, Downstream rate = 8191 Kbps\n"
    "UpInterleavestream rate = 1023 Kbps, DownInterleavestream rate = 8191 Kbps\n";

// The name becomes part of the GoogleTest test name, so it has to be unique within its table and
// made of letters, digits and underscores.
std::string name_of(const testing::TestParamInfo<LineCase> &info)
{
    return info.param.name;
}

// Used to put a command line exactly at a limit, 24 words, and one past it, 25.
std::vector<std::string> repeated(const std::string &word, size_t n)
{
    return std::vector<std::string>(n, word);
}

// Takes the first list by value and extends that copy, so shared constants can be passed without
// being changed.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------------------------
// The command line: commands left to right, option records, the limits and their statuses.

class LinectlCommandLine : public testing::TestWithParam<LineCase> {};
TEST_P(LinectlCommandLine, Runs) { check(GetParam()); }

// A command is parsed with all its words before it runs: in "version bogus version" nothing
// reaches the driver. Commands before the faulty one have already run, as in "version info
// --mode...", where the version is printed first. Both limits are 24: the 25th option gives 105
// and the 25th argument 103, while 24 arguments still reach delt, which rejects them itself with
// 104. The 24 "--down" options send just one request. The two messages for too many options differ
// by a full stop.
INSTANTIATE_TEST_SUITE_P(Cases, LinectlCommandLine, testing::Values(
    LineCase{"no_arguments", "", {}, "", usage, 0, {}},
    LineCase{"help", "", {"help"}, "", usage, 0, {}},
    LineCase{"help_then_version", versions, {"help", "version"}, "linectl version - ZEV v1.2.3\n", usage, 0,
             {"open", "0x2d287 19 zero"}},
    LineCase{"unknown_command", "", {"start"}, "", "linectl: invalid command parameters.\n", 102, {}},
    LineCase{"commands_are_case_sensitive", "", {"Version"}, "", "linectl: invalid command parameters.\n", 102, {}},
    // Past the first word an unknown word is an argument, never a command.
    LineCase{"unknown_word_after_a_command", versions, {"version", "bogus", "version"}, "Too many options\n", "",
             105, {}},
    LineCase{"argument_before_any_option", "", {"info", "--state2"}, "Too many options\n", "", 105, {}},
    LineCase{"word_after_option_less_command", "", {"end", "now"}, "Too many options\n", "", 105, {}},
    LineCase{"twenty_four_options", "", concat({"connect"}, repeated("--down", 24)), "", "", 0,
             {"open", sent(0x2d27a, 0)}},
    LineCase{"twenty_five_options", "", concat({"connect"}, repeated("--down", 25)), "Too many options.\n", "",
             105, {}},
    LineCase{"twenty_four_arguments", "", concat({"delt", "--show"}, repeated("qln", 24)),
             "Ambiguous command!see cmd help\n\n", "", 104, {}},
    LineCase{"twenty_five_arguments", "", concat({"delt", "--show"}, repeated("qln", 25)), "Invalid option\n",
             "", 103, {}},
    LineCase{"another_commands_option_is_an_argument", "", {"connect", "--up", "--modulation"}, "", "", 104, {}},
    LineCase{"a_command_name_ends_the_options", versions, {"connect", "--up", "version"},
             "linectl version - ZEV v1.2.3\n", "", 0, {"open", sent(0x2d27a, 1), "open", "0x2d287 19 zero"}},
    LineCase{"a_failing_command_stops_the_rest", "errno 0x2d279 5\n", {"end", "version"}, "", "", 1,
             {"open", "0x2d279 null"}},
    LineCase{"parse_errors_come_after_earlier_commands", versions, concat({"version", "info"}, repeated("--mode", 25)),
             "linectl version - ZEV v1.2.3\nToo many options.\n", "", 105, {"open", "0x2d287 19 zero"}},
    LineCase{"configure_does_nothing", "", {"configure", "--modulation", "zz", "--bitswap", "maybe"}, "", "", 0, {}},
    LineCase{"configure_is_not_in_the_usage", "", {"configure", "help"}, "", usage, 0, {}}),
    name_of);

// ---------------------------------------------------------------------------------------------
// begin: the mode word, the annex-B command and the result file.

class LinectlBegin : public testing::TestWithParam<LineCase> {};
TEST_P(LinectlBegin, SendsTheModeWord) { check(GetParam()); }

// Expects success, no output, and exactly one request carrying the mode word. The options are put
// after "begin", so a row lists only what changes the word.
LineCase begin_case(std::string name, std::vector<std::string> options, uint32_t mode)
{
    return {std::move(name), "", concat({"begin"}, options), "", "", 0, {"open", sent(0x2d278, mode)}};
}

// The empty request list matters as much as status 104: bad options have to be noticed before the
// device is opened.
LineCase begin_refused(std::string name, std::vector<std::string> options)
{
    return {std::move(name), "", concat({"begin"}, options), "", "", 104, {}};
}

// The high bits say which options were given and the low bits what they chose. Every word has
// 0x10000; --up adds 0x100000, --modulation 0x200000, --bitswap 0x400000 and --sra 0x800000. Below
// that, letters are combined with OR, so "tdm" is 0x1 + 0x2 + 0x100 = 0x103, "on" sets 0x20 for
// bitswap and 0x40 for sra, and "off" clears the bit: "a" gives 0x3F, and bitswap off then leaves
// 0x1F. With everything set, 0xF10000 and 0x80 + 0x20 + 0x40 make 0xF100E0.
INSTANTIATE_TEST_SUITE_P(Cases, LinectlBegin, testing::Values(
    begin_case("plain", {}, 0x10000),
    begin_case("up", {"--up"}, 0x110000),
    begin_case("letter_t", {"--modulation", "t"}, 0x210001),
    begin_case("letter_d", {"--modulation", "d"}, 0x210002),
    begin_case("letter_2", {"--modulation", "2"}, 0x210004),
    begin_case("letter_l", {"--modulation", "l"}, 0x210008),
    begin_case("letter_p", {"--modulation", "p"}, 0x210010),
    begin_case("letter_a", {"--modulation", "a"}, 0x21003F),
    begin_case("letter_e", {"--modulation", "e"}, 0x210080),
    begin_case("letter_m", {"--modulation", "m"}, 0x210100),
    begin_case("letters_adl", {"--modulation", "adl"}, 0x21003F),
    begin_case("letters_tdm", {"--modulation", "tdm"}, 0x210103),
    begin_case("empty_modulation", {"--modulation", ""}, 0x210000),
    begin_case("modulation_keeps_bitswap", {"--bitswap", "on", "--modulation", "t"}, 0x610021),
    begin_case("bitswap_off_after_a", {"--modulation", "a", "--bitswap", "off"}, 0x61001F),
    begin_case("bitswap_on", {"--bitswap", "on"}, 0x410020),
    begin_case("bitswap_off", {"--bitswap", "off"}, 0x410000),
    begin_case("sra_on", {"--sra", "on"}, 0x810040),
    begin_case("sra_off", {"--sra", "off"}, 0x810000),
    begin_case("everything", {"--up", "--modulation", "e", "--bitswap", "on", "--sra", "on"}, 0xF100E0),
    begin_refused("bitswap_twice", {"--bitswap", "on", "--bitswap", "on"}),
    begin_refused("up_twice", {"--up", "--up"}),
    begin_refused("modulation_twice", {"--modulation", "a", "--modulation", "d"}),
    begin_refused("up_with_argument", {"--up", "now"}),
    begin_refused("modulation_without_argument", {"--modulation"}),
    begin_refused("modulation_two_arguments", {"--modulation", "a", "d"}),
    begin_refused("unknown_letter", {"--modulation", "az"}),
    begin_refused("letter_before_b_is_checked", {"--modulation", "zb"}),
    begin_refused("bitswap_maybe", {"--bitswap", "maybe"}),
    begin_refused("bitswap_without_argument", {"--bitswap"}),
    begin_refused("sra_on_off", {"--sra", "on", "off"}),
    begin_refused("sra_upper_case", {"--sra", "ON"}),
    LineCase{"refused_by_the_driver", "errno 0x2d278 5\n", {"begin"}, "", "", 1, {"open", sent(0x2d278, 0x10000)}},
    LineCase{"device_cannot_be_opened", "open-errno 19\n", {"begin", "version"},
             "ERROR: failed to open /dev/adsl0, errno=19\n", "", 0, {"open errno=19"}},
    LineCase{"result_file_cannot_be_created", versions, {"begin", "version"},
             "ERROR: failed to create tmp/linectl_result.txt, errno=2\n", "", 0, {"open", sent(0x2d278, 0x10000)},
             no_tmp_dir}),
    name_of);

// The second run shows the order of the steps: the driver refuses the request, and the file must
// not appear. Had it been created first, it would exist in both runs.
TEST(LinectlBeginFiles, CreatesTheResultFileAfterTheRequest)
{
    Outcome o = run_linectl("", {"begin", "--up"}, plain);
    EXPECT_EQ(o.result.status, 0);
    EXPECT_TRUE(o.marker_created);
    EXPECT_EQ(o.annex_command, "");

    o = run_linectl("errno 0x2d278 5\n", {"begin", "--up"}, plain);
    EXPECT_EQ(o.result.status, 1);
    EXPECT_FALSE(o.marker_created);
}

TEST(LinectlBeginFiles, AnnexBRunsTheFirmwareCommandAndSendsNothing)
{
    // Letters are handled from left to right and "b" ends the work, so the "z" in "bz" is not
    // looked at, although "zb" is refused in the table above. The repeated --bitswap, refused in
    // other begin lines, is not reached either.
    for (const char *letters : {"b", "ab", "bz"}) {
        SCOPED_TRACE(letters);
        Outcome o = run_linectl("", {"begin", "--up", "--modulation", letters, "--bitswap", "on", "--bitswap", "on"},
                                plain);
        EXPECT_EQ(o.result.status, 0);
        EXPECT_EQ(o.result.out, "");
        // One line means that the command ran once, with these four arguments.
        EXPECT_EQ(o.annex_command, "ghs set annex b\n");
        EXPECT_EQ(o.requests, std::vector<std::string>{});
        EXPECT_FALSE(o.marker_created);
    }
    // The annex-B letter returns at once: later commands still run.
    Outcome o = run_linectl(versions, {"begin", "--modulation", "b", "version"}, plain);
    // The output of version shows that the line went on after begin, unlike a failed open, which
    // ends the program.
    EXPECT_EQ(o.result.out, "linectl version - ZEV v1.2.3\n");
    EXPECT_EQ(o.annex_command, "ghs set annex b\n");
}

// ---------------------------------------------------------------------------------------------
// end, connect, the versions, and the device layer's production path.

class LinectlControl : public testing::TestWithParam<LineCase> {};
TEST_P(LinectlControl, Runs) { check(GetParam()); }

// The version request has 19 bytes: a text of 10 and one of 9. The row that fills both leaves no
// room for a terminator, so printing past a field would run the two texts together. A reply has to
// have exactly the size asked for; 5 bytes instead of 19 and 40 instead of 9 both fail. A device
// that cannot be opened gives status 0 and stops the line, a refused request gives 1. Rows with a
// device setup have no request list because no simulator keeps a log.
INSTANTIATE_TEST_SUITE_P(Cases, LinectlControl, testing::Values(
    LineCase{"end", "", {"end"}, "", "", 0, {"open", "0x2d279 null"}},
    LineCase{"end_refused", "errno 0x2d279 1\n", {"end"}, "", "", 1, {"open", "0x2d279 null"}},
    LineCase{"connect_up", "", {"connect", "--up"}, "", "", 0, {"open", sent(0x2d27a, 1)}},
    LineCase{"connect_down", "", {"connect", "--down"}, "", "", 0, {"open", sent(0x2d27a, 0)}},
    LineCase{"connect_first_option_counts", "", {"connect", "--down", "--up"}, "", "", 0, {"open", sent(0x2d27a, 0)}},
    LineCase{"connect_without_option", "", {"connect"}, "", "", 104, {}},
    LineCase{"connect_with_argument", "", {"connect", "--up", "1"}, "", "", 104, {}},
    LineCase{"connect_refused", "errno 0x2d27a 16\n", {"connect", "--up"}, "", "", 1, {"open", sent(0x2d27a, 1)}},
    LineCase{"version", versions, {"version"}, "linectl version - ZEV v1.2.3\n", "", 0, {"open", "0x2d287 19 zero"}},
    LineCase{"fwversion", versions, {"fwversion"}, "ADSL FirmwareVersion : FW-9.8 \nADSL DRV: version : FW-9.8\n", "",
             0, {"open", "0x2d287 19 zero"}},
    LineCase{"driverversion", versions, {"driverversion"}, "ADSL DRV: version - D1.0\n", "", 0,
             {"open", "0x2d286 9 zero"}},
    // Texts that fill their whole field have no terminator: only the field is printed.
    LineCase{"version_fills_its_field", "versions.version ABCDEFGHIJ\nversions.firmware 123456789\n",
             {"version", "fwversion"},
             "linectl version - ZEV vABCDEFGHIJ\nADSL FirmwareVersion : 123456789 \nADSL DRV: version : 123456789\n",
             "", 0, {"open", "0x2d287 19 zero", "open", "0x2d287 19 zero"}},
    LineCase{"driverversion_fills_its_record", "fill 0x2d286 0x41\n", {"driverversion"},
             "ADSL DRV: version - AAAAAAAAA\n", "", 0, {"open", "0x2d286 9 zero"}},
    LineCase{"version_refused", "errno 0x2d287 5\n", {"version"}, "Get version failed\n", "", 1,
             {"open", "0x2d287 19 zero"}},
    LineCase{"fwversion_refused", "errno 0x2d287 5\n", {"fwversion"}, "Get fwversion failed\n", "", 1,
             {"open", "0x2d287 19 zero"}},
    LineCase{"driverversion_refused", "errno 0x2d286 5\n", {"driverversion"}, "Get driverversion failed\n", "", 1,
             {"open", "0x2d286 9 zero"}},
    LineCase{"short_reply_is_a_failure", "reply-size 0x2d287 5\n", {"version"}, "Get version failed\n", "", 1,
             {"open", "0x2d287 19 zero"}},
    LineCase{"long_reply_is_a_failure", "reply-size 0x2d286 40\n", {"driverversion"}, "Get driverversion failed\n",
             "", 1, {"open", "0x2d286 9 zero"}},
    LineCase{"device_missing", "", {"version", "end"}, "ERROR: failed to open /dev/adsl0, errno=2\n", "", 0, {},
             real_device},
    LineCase{"device_refuses_requests", "", {"version"}, "Get version failed\n", "", 1, {}, refusing_device},
    LineCase{"device_refuses_end", "", {"end"}, "", "", 1, {}, refusing_device}),
    name_of);

// Every handler that opens the device ends the whole program with status 0 when it cannot.
TEST(LinectlDeviceOpen, EveryHandlerStopsTheProgram)
{
    // Each line gets "help" appended, which would print the usage on standard error if the program
    // went on.
    const std::vector<std::vector<std::string>> lines = {
        {"begin", "--up"}, {"end"}, {"connect", "--down"}, {"version"}, {"fwversion"}, {"driverversion"},
        {"delt", "--start"}, {"delt", "--status"}, {"delt", "--show"}, {"delt", "--show", "gains"},
        {"info", "--state"}, {"info", "--show"}, {"info", "--stats"}, {"info", "--mode"}};
    for (const auto &line : lines) {
        // Names the command line in a failure message, since all lines share the same
        // expectations.
        SCOPED_TRACE(line[0] + " " + (line.size() > 1 ? line[1] : ""));
        Outcome o = run_linectl("link-status up\nopen-errno 19\n", concat(line, {"help"}), plain);
        EXPECT_EQ(o.result.out, "ERROR: failed to open /dev/adsl0, errno=19\n");
        EXPECT_EQ(o.result.err, "");        // "help" did not run
        EXPECT_EQ(o.result.status, 0);
        // Exactly one entry: the open is tried once and no request follows it.
        EXPECT_EQ(o.requests, std::vector<std::string>{"open errno=19"});
    }
}

// ---------------------------------------------------------------------------------------------
// delt: start, status and the eight results.

class LinectlDelt : public testing::TestWithParam<LineCase> {};
TEST_P(LinectlDelt, Runs) { check(GetParam()); }

// The fractions are chosen to show how values are turned into integers. The gains row has 65535,
// which must not come out as -1, and the bits row has -2, which must keep its sign.
const std::string delt_results =
    "delt.actpsd-ds -12.9\ndelt.actpsd-us -7.5\ndelt.actatp-ds 19.99\ndelt.actatp-us 0.4\ndelt.hlinsc 40000\n"
    "delt.hlin 1.9 -2.9 3 4 5.5 -6.5\ndelt.qln -110.7 -120 -99.2\ndelt.snr 30 31.5\ndelt.bits 1 -2 15\n"
    "delt.gains 512 65535 0 1\n";
const std::string all_results =
    "ACTPSDds=-12,ACTPSDus=-7,ACTATPds=19,ACTATPus=0,HLINSCds=40000\n"
    "HLINpsds=1,-2,3,4,5,-6\nQLNpsds=-110,-120,-99\nSNRpsds=30,31\nBITSpsds=1,-2,15\nGAINSpsds=512,65535,0,1\n";
// The order is that of the printed results, not of the request numbers: 0x2d283 comes before
// 0x2d282.
const std::vector<std::string> all_requests = {"open",           "0x2d283 8 zero",  "0x2d282 8 zero",
                                               "0x2d280 4 zero", "0x2d281 4104 zero", "0x2d257 2052 zero",
                                               "0x2d259 2052 zero", "0x2d284 514 zero", "0x2d285 1026 zero"};

// Every such case runs on the same delt_results and expects a single request, so asking for one
// result must not fetch the others. what is used three times and therefore copied, while the other
// two strings are used once and moved.
LineCase show_one(std::string what, std::string out, std::string request)
{
    return {"show_" + what, delt_results, {"delt", "--show", what}, std::move(out), "", 0, {"open", std::move(request)}};
}

// first already holds two values, such as "1,2", so total - 2 zeros are added: 510 for a total of
// 512. total must be at least 2, because the unsigned subtraction would wrap to a huge count.
std::string zeros_after(const std::string &label, const std::string &first, size_t total)
{
    std::string out = label + first;
    for (size_t i = 0; i < total - 2; ++i)
        out += ",0";
    return out + "\n";
}

// A count from the driver is limited to what the record holds: 1e9, infinity and 513 print 512
// values, or 1024 for hlin. NaN and negative counts print none, and 2.9 prints two. Single values
// are limited to the range of int: 1e20 gives 2147483647, -1e20 and minus infinity give
// -2147483648, and NaN gives 0. A refusal in the middle of a full show keeps the results already
// printed and ends with status 1. Asking for the status before a start is no failure, so its
// message comes with status 0.
INSTANTIATE_TEST_SUITE_P(Cases, LinectlDelt, testing::Values(
    LineCase{"start", "", {"delt", "--start"}, "", "", 0, {"open", "0x2d27e null"}},
    LineCase{"start_refused", "errno 0x2d27e 16\n", {"delt", "--start"}, "start adsl delt fail.\n", "", 1,
             {"open", "0x2d27e null"}},
    LineCase{"start_with_argument", "", {"delt", "--start", "now"}, "", "", 104, {}},
    LineCase{"without_option", "", {"delt"}, "", "", 104, {}},
    LineCase{"status_running", "delt.status 0\n", {"delt", "--status"}, "DELT: Running.\n", "", 0,
             {"open", "0x2d27f 1 zero"}},
    LineCase{"status_completed", "delt.status 1\n", {"delt", "--status"}, "DELT: Completed.\n", "", 0,
             {"open", "0x2d27f 1 zero"}},
    LineCase{"status_not_started", "delt.status 2\n", {"delt", "--status", "--start"},
             "ERROR!You must starting DELT test first.\n ", "", 0, {"open", "0x2d27f 1 zero"}},
    LineCase{"status_refused", "errno 0x2d27f 5\n", {"delt", "--status"}, "", "", 1, {"open", "0x2d27f 1 zero"}},
    show_one("actpsd", "ACTPSDds=-12,ACTPSDus=-7,\n", "0x2d283 8 zero"),
    show_one("actatp", "ACTATPds=19,ACTATPus=0,\n", "0x2d282 8 zero"),
    show_one("hlinscale", "HLINSCds=40000\n", "0x2d280 4 zero"),
    show_one("hlin", "HLINpsds=1,-2,3,4,5,-6\n", "0x2d281 4104 zero"),
    show_one("qln", "QLNpsds=-110,-120,-99\n", "0x2d257 2052 zero"),
    show_one("snr", "SNRpsds=30,31\n", "0x2d259 2052 zero"),
    show_one("bits", "BITSpsds=1,-2,15\n", "0x2d284 514 zero"),
    show_one("gains", "GAINSpsds=512,65535,0,1\n", "0x2d285 1026 zero"),
    LineCase{"show_all", delt_results, {"delt", "--show"}, all_results, "", 0, all_requests},
    LineCase{"show_unknown", "", {"delt", "--show", "psd"}, "Ambiguous command!see cmd help\n\n", "", 104, {}},
    LineCase{"show_two", "", {"delt", "--show", "qln", "snr"}, "Ambiguous command!see cmd help\n\n", "", 104, {}},
    LineCase{"show_stops_at_a_refusal", delt_results + "errno 0x2d281 5\n", {"delt", "--show"},
             "ACTPSDds=-12,ACTPSDus=-7,ACTATPds=19,ACTATPus=0,HLINSCds=40000\n", "", 1,
             {"open", "0x2d283 8 zero", "0x2d282 8 zero", "0x2d280 4 zero", "0x2d281 4104 zero"}},
    LineCase{"show_short_reply", "reply-size 0x2d284 100\n", {"delt", "--show", "bits"}, "", "", 1,
             {"open", "0x2d284 514 zero"}},
    // Counts from the driver never reach past the record.
    LineCase{"qln_count_beyond_the_record", "delt.qln 1 2\ndelt.qln-count 1e9\n", {"delt", "--show", "qln"},
             zeros_after("QLNpsds=", "1,2", 512), "", 0, {"open", "0x2d257 2052 zero"}},
    LineCase{"snr_count_infinite", "delt.snr 7\ndelt.snr-count inf\n", {"delt", "--show", "snr"},
             zeros_after("SNRpsds=", "7,0", 512), "", 0, {"open", "0x2d259 2052 zero"}},
    LineCase{"hlin_count_beyond_the_record", "delt.hlin 1 2\ndelt.hlin-count 513\n", {"delt", "--show", "hlin"},
             zeros_after("HLINpsds=", "1,2", 1024), "", 0, {"open", "0x2d281 4104 zero"}},
    LineCase{"bits_count_beyond_the_record", "delt.bits 5\ndelt.bits-count 65535\n", {"delt", "--show", "bits"},
             zeros_after("BITSpsds=", "5,0", 512), "", 0, {"open", "0x2d284 514 zero"}},
    LineCase{"gains_count_beyond_the_record", "delt.gains 9\ndelt.gains-count 513\n", {"delt", "--show", "gains"},
             zeros_after("GAINSpsds=", "9,0", 512), "", 0, {"open", "0x2d285 1026 zero"}},
    LineCase{"qln_count_nan", "delt.qln 1 2\ndelt.qln-count nan\n", {"delt", "--show", "qln"}, "QLNpsds=\n", "", 0,
             {"open", "0x2d257 2052 zero"}},
    LineCase{"qln_count_negative", "delt.qln 1 2\ndelt.qln-count -3\n", {"delt", "--show", "qln"}, "QLNpsds=\n", "",
             0, {"open", "0x2d257 2052 zero"}},
    LineCase{"qln_count_fraction", "delt.qln 1 2 3\ndelt.qln-count 2.9\n", {"delt", "--show", "qln"},
             "QLNpsds=1,2\n", "", 0, {"open", "0x2d257 2052 zero"}},
    LineCase{"empty_lists", "", {"delt", "--show"},
             "ACTPSDds=0,ACTPSDus=0,ACTATPds=0,ACTATPus=0,HLINSCds=0\nHLINpsds=\nQLNpsds=\nSNRpsds=\nBITSpsds=\n"
             "GAINSpsds=\n", "", 0, all_requests},
    LineCase{"values_beyond_int", "delt.actpsd-ds nan\ndelt.actpsd-us 1e20\ndelt.actatp-ds -1e20\n"
             "delt.actatp-us -inf\n", {"delt", "--show", "actpsd", "delt", "--show", "actatp"},
             "ACTPSDds=0,ACTPSDus=2147483647,\nACTATPds=-2147483648,ACTATPus=-2147483648,\n", "", 0,
             {"open", "0x2d283 8 zero", "open", "0x2d282 8 zero"}}),
    name_of);

// ---------------------------------------------------------------------------------------------
// info: the link flag, the state, the reports and the annex.

class LinectlInfo : public testing::TestWithParam<LineCase> {};
TEST_P(LinectlInfo, Runs) { check(GetParam()); }

// A complete state for a line that is up. Tests append directives to it to change one detail, so a
// full report can be checked without repeating the rest.
const std::string line_up = fixture("line-up.state");
// All six entries are expected even when the link is down: the records are fetched whatever the
// status line says.
const std::vector<std::string> show_requests = {"open", "0x2d27b 28 zero", "0x2d20b 96 zero", "0x2d25b 14 zero",
                                                "0x2d25a 14 zero", "0x2d27c 200 zero"};
const std::vector<std::string> stats_requests = {"open", "0x2d27b 28 zero", "0x2d27c 200 zero",
                                                 "0x2d27d 1984 zero"};
// Added after another state, this replaces the link text given there and leaves the rest, so the
// driver can say SHOWTIME while the link counts as down.
const std::string link_down = "link-status adsl0: down\\n\n";

// "Showtime" needs both the link flag and the state text. The word "up" counts only on the first
// line of the link status, and the text needs only to begin with SHOWTIME. A record filled with
// 0x53 is all "S" and does not match. For the annex the highest of three bits decides: 0xE0 has
// 0x80 and gives L, 0x60 has 0x40 and gives M, 0x3F has 0x20 and gives B, and 0x1F has none of
// them and gives A. When a later request is refused, the part already printed stays.
INSTANTIATE_TEST_SUITE_P(Cases, LinectlInfo, testing::Values(
    LineCase{"without_option", "", {"info"}, "", "", 104, {}},
    LineCase{"total", "", {"info", "--total"}, "", "", 104, {}},
    LineCase{"showtime", "", {"info", "--showtime"}, "", "", 104, {}},
    LineCase{"state_with_argument", "", {"info", "--state", "now"}, "", "", 104, {}},
    LineCase{"state_interleaved", showtime, {"info", "--state"},
             header + "Status: Showtime\n\n" + interleave_rates, "", 0, {"open", "0x2d27b 28 zero"}},
    LineCase{"state_fast", showtime + "state.channel 1\n", {"info", "--state"},
             header + "Status: Showtime\n\nchannel:Fast\nUpstream rate = 1023 Kbps, Downstream rate = 8191 Kbps\n"
                      "UpFaststream rate = 1023 Kbps, DownFaststream rate = 8191 Kbps\n",
             "", 0, {"open", "0x2d27b 28 zero"}},
    LineCase{"state_other_channel", showtime + "state.channel 3\n", {"info", "--state"},
             header + "Status: Showtime\n\n--\n", "", 0, {"open", "0x2d27b 28 zero"}},
    LineCase{"state_text_only_starts_with_showtime", showtime + "state.text SHOWTIME.L0\n", {"info", "--state"},
             header + "Status: Showtime\n\n" + interleave_rates, "", 0, {"open", "0x2d27b 28 zero"}},
    LineCase{"state_link_down", showtime + link_down, {"info", "--state"}, header + "Status: Idle\n\n", "", 0,
             {"open", "0x2d27b 28 zero"}},
    LineCase{"state_link_up_not_in_showtime", showtime + "state.text HANDSHAKING\n", {"info", "--state"}, header,
             "", 0, {"open", "0x2d27b 28 zero"}},
    LineCase{"state_link_status_missing", "state.text SHOWTIME\n", {"info", "--state"},
             header + "Status: Idle\n\n", "cat: /proc/dslLinkStatus: No such file or directory\n", 0, {"open", "0x2d27b 28 zero"}},
    LineCase{"state_link_status_empty", "link-status \nstate.text SHOWTIME\n", {"info", "--state"},
             header + "Status: Idle\n\n", "", 0, {"open", "0x2d27b 28 zero"}},
    LineCase{"state_up_only_on_the_first_line", "link-status down\\nup\\n\nstate.text SHOWTIME\n",
             {"info", "--state"}, header + "Status: Idle\n\n", "", 0, {"open", "0x2d27b 28 zero"}},
    LineCase{"state_unterminated_state_text", showtime + "fill 0x2d27b 0x53\nstate.channel 2\n", {"info", "--state"},
             header, "", 0, {"open", "0x2d27b 28 zero"}},
    LineCase{"state_refused", showtime + "errno 0x2d27b 5\n", {"info", "--state"}, "", "", 1,
             {"open", "0x2d27b 28 zero"}},
    LineCase{"state_then_version", showtime + versions, {"info", "--state", "version"},
             header + "Status: Showtime\n\n" + interleave_rates + "linectl version - ZEV v1.2.3\n", "", 0,
             {"open", "0x2d27b 28 zero", "open", "0x2d287 19 zero"}},
    LineCase{"first_option_counts", showtime + "annex 0x40\n", {"info", "--mode", "--state"},
             "Mode Line: Annex M\n", "", 0, {"open", "0x2d250 1 zero"}},
    LineCase{"device_cannot_be_opened", showtime + "open-errno 6\n", {"info", "--state", "version"},
             "ERROR: failed to open /dev/adsl0, errno=6\n", "", 0, {"open errno=6"}},
    LineCase{"mode_annex_l", showtime + "annex 0xE0\n", {"info", "--mode"}, "Mode Line: Annex L\n", "", 0,
             {"open", "0x2d250 1 zero"}},
    LineCase{"mode_annex_m", showtime + "annex 0x60\n", {"info", "--mode"}, "Mode Line: Annex M\n", "", 0,
             {"open", "0x2d250 1 zero"}},
    LineCase{"mode_annex_b", showtime + "annex 0x3F\n", {"info", "--mode"}, "Mode Line: Annex B\n", "", 0,
             {"open", "0x2d250 1 zero"}},
    LineCase{"mode_annex_a", showtime + "annex 0x1F\n", {"info", "--mode"}, "Mode Line: Annex A\n", "", 0,
             {"open", "0x2d250 1 zero"}},
    LineCase{"mode_link_down", link_down + "annex 0x80\n", {"info", "--mode"}, "Status: Idle\n\n", "", 0,
             {"open", "0x2d250 1 zero"}},
    LineCase{"mode_refused", showtime + "errno 0x2d250 5\n", {"info", "--mode"}, "No Status\n\n", "", 1,
             {"open", "0x2d250 1 zero"}},
    LineCase{"show_up", line_up, {"info", "--show"}, "@show-up.out", "", 0, show_requests},
    LineCase{"show_down", line_up + link_down, {"info", "--show"}, header + "Status: Idle\n\n", "", 0, show_requests},
    LineCase{"show_idle", line_up + "state.text IDLE\n" + link_down, {"info", "--show"},
             header + "Status: Idle\n\n\n", "", 0, show_requests},
    LineCase{"show_handshaking", line_up + "state.text HANDSHAKING\n" + link_down, {"info", "--show"},
             header + "Status: HandShake\n\n\n", "", 0, show_requests},
    LineCase{"show_training_not_finished", line_up + "details.training-status TRAINING\ndetails.power-state 3\n",
             {"info", "--show"}, header + "Status: Showtime\n\n" + interleave_rates + "Link Power State:  L3\n", "",
             0, show_requests},
    LineCase{"show_garbage_details", line_up + "fill 0x2d27c 0xff\n", {"info", "--show"},
             header + "Status: Showtime\n\n" + interleave_rates + "Link Power State: ", "", 0, show_requests},
    LineCase{"show_refused_details", line_up + "errno 0x2d27c 5\n", {"info", "--show"},
             header + "Status: Showtime\n\n" + interleave_rates, "", 1, show_requests},
    LineCase{"show_short_delay", line_up + "reply-size 0x2d25b 13\n", {"info", "--show"},
             header + "Status: Showtime\n\n" + interleave_rates, "", 1,
             {"open", "0x2d27b 28 zero", "0x2d20b 96 zero", "0x2d25b 14 zero"}},
    LineCase{"stats_up", line_up, {"info", "--stats"}, "@stats-up.out", "", 0, stats_requests},
    LineCase{"stats_down", line_up + link_down, {"info", "--stats"}, header + "Status: Idle\n\n\n", "", 0,
             stats_requests},
    LineCase{"stats_refused", line_up + "errno 0x2d27d 5\n", {"info", "--stats"}, "@stats-refused.out", "", 1,
             stats_requests}),
    name_of);

// Mode names: "--stats" knows the first five, "--show" three more.
TEST(LinectlInfoReports, ModeNames)
{
    // An empty name means that the label is still printed, with nothing after it. The values 0 and
    // 9 lie just outside the named range on either side.
    struct {
        int mode;
        const char *show, *stats;
    } names[] = {{1, "G.DMT", "G.DMT"},         {2, "G.lite", "G.lite"},       {3, "ADSL2", "ADSL2"},
                 {4, "T1.413", "T1.413"},       {5, "ADSL2+", "ADSL2+"},       {6, "RE-ADSL2", ""},
                 {7, "ADSL2 AnnexM", ""},       {8, "ADSL2+ AnnexM", ""},      {0, "", ""},
                 {9, "", ""}};
    for (const auto &n : names) {
        SCOPED_TRACE(n.mode);
        std::string state = line_up + "details.mode " + std::to_string(n.mode) + "\n";
        // Cuts out the line from the label up to and including its newline, so padding is compared
        // too. If the label is missing the result is "(none)", which equals none of the expected
        // lines.
        auto mode_line = [](const std::string &out) {
            size_t at = out.find("Mode:");
            return at == std::string::npos ? std::string("(none)") : out.substr(at, out.find('\n', at) - at + 1);
        };
        // Label and name are padded to 30 and 15 columns, so a full line is 46 characters with its
        // newline and fits the buffer. Without a name the second column is left out completely,
        // not filled with blanks.
        auto expected = [](const char *name) {
            char line[64];
            if (*name)
                std::snprintf(line, sizeof line, "%-30s%-15s\n", "Mode:", name);
            else
                std::snprintf(line, sizeof line, "%-30s\n", "Mode:");
            return std::string(line);
        };
        // The two reports come from separate runs on the same state, since info acts only on its
        // first option.
        EXPECT_EQ(mode_line(run_linectl(state, {"info", "--show"}, plain).result.out), expected(n.show));
        EXPECT_EQ(mode_line(run_linectl(state, {"info", "--stats"}, plain).result.out), expected(n.stats));
    }
}

// Power states without a name print nothing after the label: the next row follows on its line.
TEST(LinectlInfoReports, PowerStates)
{
    // The names start with a blank of their own, so the full output has two blanks after the
    // colon. For a state without a name, "Mode:" has to follow the label at once.
    struct {
        int state;
        const char *after_label;
    } states[] = {{0, " L0\nMode:"}, {2, " L2\nMode:"}, {3, " L3\nMode:"}, {1, "Mode:"}, {4, "Mode:"}};
    for (const auto &p : states) {
        SCOPED_TRACE(p.state);
        std::string out = run_linectl(line_up + "details.power-state " + std::to_string(p.state) + "\n",
                                      {"info", "--show"}, plain).result.out;
        size_t at = out.find("Link Power State: ");
        // Ends the test if the label is missing, because the position is used in the comparison
        // below.
        ASSERT_NE(at, std::string::npos) << out;
        // The label "Link Power State: " is 18 characters long, so the comparison starts right
        // after it and covers only as much text as is expected.
        EXPECT_EQ(out.compare(at + 18, std::strlen(p.after_label), p.after_label), 0) << out;
    }
}

// The time report follows the uptime; the interval count is bounded by the record's day of groups.
TEST(LinectlInfoReports, TimeReport)
{
    // Returns everything from the total time to the end of the output, so an extra group after the
    // expected ones also fails. The empty string stands for a report without this part.
    auto time_part = [](const std::string &out) {
        size_t at = out.find("\nTotal time");
        return at == std::string::npos ? std::string() : out.substr(at);
    };
    std::string under_a_day = time_part(run_linectl(line_up + "stats.count 0\n", {"info", "--stats"}, plain,
                                                    "3599.99 1.00\n").result.out);
    // The uptime of 3599.99 loses its fraction and gives 59 minutes 59 seconds. The current
    // quarter hour is 3599 modulo 900, that is 899 seconds or 14 minutes 59. With less than a day
    // of uptime the previous day has length 0, though its counters are still printed. A count of 0
    // leaves out the finished 15-minute intervals.
    EXPECT_EQ(under_a_day,
              "\nTotal time = 0 hours 59 mins 59 secs\nSF=5\nCRC = 3\nLOS = 2\nLOF = 1\nES = 4\n"
              "Latest 1 day time = 0 hours 59 mins 59 secs\nSF=25\nCRC = 23\nLOS = 22\nLOF = 21\nES = 24\n"
              "Previous 1 day time = 0 hours 0 mins 0 secs\nSF=15\nCRC = 13\nLOS = 12\nLOF = 11\nES = 14\n"
              "Latest 15 mins time = 14 mins 59 secs\nSF=35\nCRC = 33\nLOS = 32\nLOF = 31\nES = 34\n");

    // A garbage record: every counter -1, an interval count of 65535.
    std::string garbage = time_part(run_linectl(line_up + "fill 0x2d27d 0xff\n", {"info", "--stats"}, plain).result.out);
    // Every byte of the record is 0xff, so each counter reads as -1 and all groups look the same.
    const std::string group = "SF=-1\nCRC = -1\nLOS = -1\nLOF = -1\nES = -1\n";
    // All times come from the uptime of 93784 seconds, none from the garbage record. Less one day
    // of 86400 seconds, 7384 remain, which is 2 hours, 3 minutes and 4 seconds; modulo 900 that
    // leaves 184 seconds for the current quarter hour.
    std::string expected = "\nTotal time = 26 hours 3 mins 4 secs\n" + group +
                           "Latest 1 day time = 2 hours 3 mins 4 secs\n" + group +
                           "Previous 1 day time = 24 hours 0 mins 0 secs\n" + group +
                           "Latest 15 mins time = 3 mins 4 secs\n" + group +
                           "Previous 15 mins time = 15 mins 0 sec\n" + group;
    // A day has 96 quarter hours. The latest and the previous one are already in the text, so 94
    // remain, from "-30 mins to -15" up to "-1425 mins to -1410". A count of 65535 must not
    // produce more than these.
    for (int i = 2; i < 96; ++i)
        expected += "15 mins interval [-" + std::to_string(15 * i) + " mins to -" + std::to_string(15 * i - 15) +
                    " mins] time = 15 mins 0 sec\n\n" + group;
    EXPECT_EQ(garbage, expected);
}

// Whether the trace has an ioctl on the device with `arguments` that the device refused.
bool traced(const std::string &trace, const std::string &arguments)
{
    // All three conditions have to hold on the same trace line. The "0x" after the bracket is how
    // a raw trace shows the descriptor, and ENOTTY is the device's refusal, so a call that failed
    // in another way does not count.
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("ioctl(0x") && line.find(arguments) != std::string::npos &&
            line.find("= -1 ENOTTY") != std::string::npos)
            return true;
    return false;
}

// The production path issues the driver's real requests on /dev/adsl0.
TEST(LinectlDevice, RealRequestsReachTheDevice)
{
    // strace would see the calls of the emulator process here, so the test is left out in a cross
    // build.
    if (!emulator().empty())
        GTEST_SKIP() << "system calls of an emulated program are not the target's";
    TempDir dir;
    mkdir((dir / "proc").c_str(), 0755);
    mkdir((dir / "work").c_str(), 0755);
    // strace writes to a file of its own, which keeps the trace apart from linectl's output.
    // raw=ioctl prints the arguments as plain hex numbers instead of decoded names, so request
    // numbers can be searched for as text. The openat calls are traced as well to see how the
    // device is opened.
    std::vector<std::string> argv = {"bash", source_path("tests/linectl/sandbox.sh"), dir.path(), "--adsl-device",
                                     "--", "strace", "-o", dir / "trace", "-e", "trace=openat,ioctl", "-e",
                                     "raw=ioctl", build_path("linectl"), "end", "begin", "--up", "delt", "--start"};
    RunOptions options;
    // LINECTL_ADSL_SIMULATOR is not set, which sends linectl to the real device path.
    options.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
    RunResult r = run_program("/bin/bash", argv, options);
    // strace passes on the status of the program it ran, so this is the 1 of the refused "end".
    EXPECT_EQ(r.status, 1) << r.err;
    std::string trace = read_file(dir / "trace");
    EXPECT_NE(trace.find("\"/dev/adsl0\", O_RDONLY|O_CLOEXEC"), std::string::npos) << trace;
    // "end" has no argument, and the raw trace prints its null pointer as a plain 0.
    EXPECT_TRUE(traced(trace, ", 0x2d279, 0)")) << trace;
    // "end" failed, so nothing after it ran.
    EXPECT_EQ(trace.find("0x2d278"), std::string::npos) << trace;

    // A second run is needed because the refused "end" stopped the first one before "begin".
    // strace starts the trace file afresh, so the search below sees this run only.
    r = run_program("/bin/bash", {"bash", source_path("tests/linectl/sandbox.sh"), dir.path(), "--adsl-device", "--",
                                  "strace", "-o", dir / "trace", "-e", "trace=ioctl", "-e", "raw=ioctl",
                                  build_path("linectl"), "begin", "--up"}, options);
    trace = read_file(dir / "trace");
    // A pointer to the argument block.
    EXPECT_TRUE(traced(trace, ", 0x2d278, 0x")) << trace;
}

}  // namespace
