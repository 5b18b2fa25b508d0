/*
 * Runs commands and quillon inside throwaway network namespaces and hands back their output and
 * status. Shell text goes through one helper, which a namespace object wraps with "ip netns exec",
 * while quillon itself is started without a shell so its arguments need no quoting. The namespace
 * is made by the constructor and deleted by the destructor, so the object must outlive the
 * commands run in it. Fabricated /proc/net tables take a separate path through unshare and a
 * generated script.
 */
#include "netconfig_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <unistd.h>

using namespace testing_support;

namespace netconfig_testing {

namespace {

RunResult host_sh(const std::string &command)
{
    RunOptions options;
    options.inherit_env = true;
    return run_program("/bin/sh", {"sh", "-c", command + " 2>&1"}, options);
}

}  // namespace

std::string unique_name(const std::string &prefix)
{
    // Pid 1234567 with prefix "ncf" gives "ncf34567-0", then "ncf34567-1": the counter separates
    // names within one process.
    static std::atomic<int> counter{0};
    return prefix + std::to_string(getpid() % 100000) + "-" + std::to_string(counter++);
}

Namespace::Namespace() : name_(unique_name("ncf"))
{
    RunResult r = host_sh("ip netns add " + name_ + " && ip -n " + name_ + " link set lo up");
    // Not fatal: the object still exists and the test body goes on.
    if (r.status != 0)
        ADD_FAILURE() << "cannot create namespace " << name_ << ": " << r.out;
}

Namespace::~Namespace()
{
    host_sh("ip netns del " + name_);
}

RunResult Namespace::sh(const std::string &command) const
{
    // Quoting makes the command one word, so its pipes, && and redirections are handled by the
    // shell inside the namespace.
    return host_sh("ip netns exec " + name_ + " sh -c " + shell_quote(command));
}

std::string Namespace::must(const std::string &command) const
{
    RunResult r = sh(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
    return r.out;
}

RunResult Namespace::quillon(const std::vector<std::string> &argv, const std::string &input) const
{
    std::vector<std::string> full = {"ip", "netns", "exec", name_, build_path("quillon")};
    // argv[0] of quillon picks the applet: run it under its own name with the applet first.
    full.insert(full.end(), argv.begin(), argv.end());
    RunOptions options;
    options.input = input;
    options.inherit_env = true;
    return run_program("/bin/ip", full, options);
}

std::string Namespace::ip_json(const std::string &args, const std::string &expression) const
{
    std::string script = "import json, sys\nj = json.load(sys.stdin)\nprint(repr(" + expression + "))\n";
    RunResult r = host_sh("ip -j -n " + name_ + " " + args + " | /usr/bin/python3 -c " +
                          shell_quote(script));
    EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
    if (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

void expect_refusals(const Namespace &ns, const std::vector<Refusal> &cases)
{
    for (const auto &c : cases) {
        RunResult r = ns.quillon(c.argv);
        std::string line;
        for (const auto &a : c.argv)
            line += a + " ";
        EXPECT_EQ(r.status, 1) << line << r.err;
        // A position of 0 from rfind means the text starts with "Quillon".
        if (c.err.empty())
            EXPECT_EQ(r.err.rfind("Quillon", 0), 0u) << line << r.err;   // the usage text
        else
            EXPECT_EQ(r.err, c.err) << line;
        EXPECT_EQ(r.out, "") << line;
    }
}

RunResult run_with_proc_net(const std::map<std::string, std::string> &files,
                            const std::vector<std::string> &argv, const std::string &setup)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "real-proc");
    std::filesystem::create_directories(dir / "net");
    std::string script = "set -e\n";
    for (const auto &[name, content] : files)
        dir.write("net/" + name, content);
    // The real /proc must be bound elsewhere before the tmpfs covers it, or the self and sys links
    // would have no target.
    script += "mount --bind /proc " + dir / "real-proc" + "\n";
    script += "mount -t tmpfs tmpfs /proc\n";
    script += "ln -s " + dir / "real-proc/self" + " /proc/self\n";
    script += "ln -s " + dir / "real-proc/sys" + " /proc/sys\n";
    script += "mkdir /proc/net\n";
    script += "cp -a " + dir / "net" + "/. /proc/net/ 2>/dev/null || true\n";
    if (!setup.empty())
        script += setup + "\n";
    script += "exec " + shell_quote(build_path("quillon"));
    for (const auto &a : argv) {
        script += ' ';
        script += shell_quote(a);
    }
    script += "\n";
    dir.write("run.sh", script);
    RunOptions options;
    options.inherit_env = true;
    // Private propagation keeps these mounts out of the host's mount table.
    return run_program("/usr/bin/unshare",
                       {"unshare", "-m", "-n", "--propagation", "private", "/bin/sh", dir / "run.sh"},
                       options);
}

}  // namespace netconfig_testing
