// Script tests: each directory under tests/shell/scripts is one behaviour, each NAME.sh in it one
// case. A case runs under the built shell as `sh NAME.sh` in a scratch directory whose bin/ holds
// a link named after every applet (first in PATH, the host's /usr/bin and /bin after it), with
// NAME.in as standard input when there is one; standard output, standard error and the exit
// status must equal NAME.out, NAME.err and NAME.status (missing files: empty, empty and 0). A case
// that user-mode emulation cannot carry has NAME.not-emulated beside it, its reason in one line:
// under emulation it is left out with that reason printed.
#include "emulation.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

std::string scripts_root()
{
    return testing_support::source_path("tests/shell/scripts");
}

std::vector<std::string> entries(const std::string &dir, bool directories, const std::string &suffix)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name[0] == '.')
            continue;
        struct stat st;
        if (stat((dir + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode) != directories)
            continue;
        if (!suffix.empty()) {
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            name.resize(name.size() - suffix.size());
        }
        names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool read_if_there(const std::string &path, std::string *out)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    *out = testing_support::read_file(path);
    return true;
}

// Links named after every applet of the program list, so that scripts find our own echo, test,
// cat, kill and the rest before the host's.
void make_applet_links(const std::string &bin)
{
    mkdir(bin.c_str(), 0755);
    std::string list = testing_support::read_file(testing_support::source_path("runtime/applet_list.def"));
    std::string program = testing_support::build_path("quillon");
    size_t pos = 0;
    while ((pos = list.find("APPLET(\"", pos)) != std::string::npos) {
        pos += 8;
        size_t end = list.find('"', pos);
        std::string name = list.substr(pos, end - pos);
        if (symlink(program.c_str(), (bin + "/" + name).c_str()) != 0)
            ADD_FAILURE() << "cannot link " << name;
        pos = end;
    }
}

class ShellScripts : public testing::TestWithParam<std::string> {};

TEST_P(ShellScripts, MatchExpectedOutputAndStatus)
{
    const std::string dir = scripts_root() + "/" + GetParam();
    std::vector<std::string> cases = entries(dir, false, ".sh");
    ASSERT_FALSE(cases.empty()) << dir;
    for (const std::string &name : cases) {
        SCOPED_TRACE(GetParam() + "/" + name + ".sh");
        std::string not_emulated;
        if (testing_support::emulated() && read_if_there(dir + "/" + name + ".not-emulated", &not_emulated)) {
            printf("%s/%s.sh skipped under user-mode emulation: %s", GetParam().c_str(), name.c_str(),
                   not_emulated.c_str());
            continue;
        }
        TempDir scratch;
        make_applet_links(scratch / "bin");
        scratch.write(name + ".sh", testing_support::read_file(dir + "/" + name + ".sh"));
        std::string want_out, want_err, want_status = "0", input;
        read_if_there(dir + "/" + name + ".out", &want_out);
        read_if_there(dir + "/" + name + ".err", &want_err);
        read_if_there(dir + "/" + name + ".status", &want_status);
        read_if_there(dir + "/" + name + ".in", &input);
        RunOptions options;
        options.cwd = scratch.path();
        options.input = input;
        options.env = {"PATH=" + scratch.path() + "/bin:/usr/bin:/bin", "HOME=" + scratch.path(),
                       "LANG=C"};
        RunResult r = testing_support::run_program(scratch / "bin/sh", {"sh", name + ".sh"}, options);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, want_out);
        EXPECT_EQ(r.err, want_err);
        EXPECT_EQ(r.status, std::stoi(want_status));
    }
}

INSTANTIATE_TEST_SUITE_P(Behaviour, ShellScripts, testing::ValuesIn(entries(scripts_root(), true, "")),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
