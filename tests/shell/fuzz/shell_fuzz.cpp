#include "shell_fuzz.h"

#include "../tree_text.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace shell;

namespace shell_fuzz {

namespace {

int null_fd = -1;
int saved_stderr = -1;
// Made in the fuzzer's working directory (a run's work folder): libFuzzer often ends without the
// exit handlers, and what stays behind stays there rather than in /tmp.
char private_home[4096];
int private_fd = -1;   // the private folder, the working directory while an input runs
int saved_cwd = -1;    // the fuzzer's own working directory (its corpus paths are relative to it)
const char *const private_files[] = {"a", "b.c", "bb", ".hidden", "sp ace", "*", "[x]"};

// name=value of the variables every input starts from.
const char *const fixed_variables[] = {
    "x=a b*c", "e=", "n=42", "neg=-7", "star=*", "s=  lead and trail  ", "path=/a/b/c.d.e",
    "r=x+1", "IFS= \t\n", "PATH=/nonexistent", "HOME=",
};

bool is_fixed(std::string_view name)
{
    for (const char *v : fixed_variables)
        if (name == std::string_view(v, strchr(v, '=') - v))
            return true;
    return false;
}

void make_private_dir()
{
    if (!getcwd(private_home, sizeof private_home - 32))
        abort();
    strcat(private_home, "/shell-fuzz-XXXXXX");
    if (!mkdtemp(private_home))
        abort();
    private_fd = open(private_home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    saved_cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (private_fd < 0 || saved_cwd < 0)
        abort();
    for (const char *f : private_files)
        close(openat(private_fd, f, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    mkdirat(private_fd, "dir", 0700);
    close(openat(private_fd, "dir/x", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    free(state.cwd);
    free(state.physical_cwd);
    state.cwd = sh_strdup(private_home);
    state.physical_cwd = sh_strdup(private_home);
    // The folder goes when the fuzzer ends normally.
    atexit([] {
        for (const char *f : private_files)
            unlinkat(private_fd, f, 0);
        unlinkat(private_fd, "dir/x", 0);
        unlinkat(private_fd, "dir", AT_REMOVEDIR);
        rmdir(private_home);
    });
}

}  // namespace

void set_up(bool private_dir)
{
    if (null_fd >= 0)
        return;
    shell_test::init_shell_once();
    null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 100);
    if (null_fd < 0 || saved_stderr < 0)
        abort();
    // Reports of the sanitizers still reach the real standard error while fd 2 is /dev/null;
    // under -close_fd_mask libFuzzer has already sent them to its own copy of it.
    struct stat err, null;
    if (fstat(2, &err) != 0 || fstat(null_fd, &null) != 0 || err.st_rdev != null.st_rdev ||
        !S_ISCHR(err.st_mode))
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(saved_stderr)));
    if (private_dir)
        make_private_dir();
    restore_variables();
    static char one[] = "one", two[] = "two words", star[] = "*", empty[] = "";
    static char *params[] = {one, two, star, empty, nullptr};
    set_positional(params);
}

int run_quietly(void (*fn)(void *), void *arg)
{
    int code = -1;
    dup2(null_fd, 2);
    if (private_fd >= 0 && fchdir(private_fd) != 0)
        abort();
    try {
        fn(arg);
    } catch (const ShellException &e) {
        code = e.code;
    }
    dup2(saved_stderr, 2);
    if (private_fd >= 0 && fchdir(saved_cwd) != 0)
        abort();
    if (code >= 0)
        shell_test::reset_after_error();
    pop_all_inputs();
    state.hold_count = 0;
    state.interrupt_pending = 0;
    return code;
}

void restore_variables()
{
    // Cheap when nothing changed (most inputs): nothing is set or freed then.
    ArenaScope scope;
    char **end;
    char **list = list_variables(0, 0, &end);
    for (char **p = list; p < end; p++) {
        std::string_view text(*p);
        std::string name(text.substr(0, text.find('=')));
        if (!is_fixed(name))
            unset_variable(name.c_str());
    }
    for (const char *v : fixed_variables) {
        std::string name(v, strchr(v, '=') - v);
        const char *value = name == "HOME" ? private_home : strchr(v, '=') + 1;
        const char *now = lookup_variable(name.c_str());
        if (!now || strcmp(now, value) != 0)
            set_variable(name.c_str(), value, 0);
    }
}

void fail(const char *what, const std::string &text)
{
    std::string line = std::string(what) + ": [" + text + "]";
    __sanitizer_report_error_summary(line.c_str());   // where the sanitizers' reports go
    abort();
}

std::string text_of(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    return std::string(text, strnlen(text, size));
}

}  // namespace shell_fuzz
