// The point where a program found through PATH would be exec'd: when it is the shell's own
// executable, the applet runs without an exec (runtime/inprocess.h) — the short ones inside the
// shell, the rest in the forked child. The lookup itself is unchanged: type and command -v still
// report the path.
#include "shell/exec.h"

#include "runtime/inprocess.h"
#include "runtime/runtime.h"
#include "shell/core.h"
#include "shell/expand.h"
#include "shell/vars.h"

#include <cstring>

namespace shell {

namespace {

size_t assigned_name_length(const char *text)
{
    const char *eq = strchr(text, '=');
    return eq ? static_cast<size_t>(eq - text) : strlen(text);
}

// What an exec'd program would get: the exported variables with this command's assignments in
// force (a later assignment to a name wins, as setting them one after the other does).
char **environment_with(StringList *assigns)
{
    char **end;
    char **exported = list_variables(VAR_EXPORT, VAR_UNSET, &end);
    size_t count = static_cast<size_t>(end - exported);
    for (StringList *a = assigns; a; a = a->next)
        count++;
    auto **env = static_cast<char **>(arena_alloc(sizeof(char *) * (count + 1)));
    char **p = env;
    for (StringList *a = assigns; a; a = a->next) {
        bool overridden = false;
        size_t length = assigned_name_length(a->text);
        for (StringList *later = a->next; later && !overridden; later = later->next)
            overridden = assigned_name_length(later->text) == length &&
                         memcmp(later->text, a->text, length) == 0;
        if (!overridden)
            *p++ = a->text;
    }
    for (char **v = exported; v < end; v++) {
        bool assigned = false;
        size_t length = assigned_name_length(*v);
        for (StringList *a = assigns; a && !assigned; a = a->next)
            assigned = assigned_name_length(a->text) == length && memcmp(a->text, *v, length) == 0;
        if (!assigned)
            *p++ = *v;
    }
    *p = nullptr;
    return env;
}

// An assignment to a read-only variable is an error of the child that would set it; the forked
// path reports it.
bool assigns_read_only(StringList *assigns)
{
    for (StringList *a = assigns; a; a = a->next) {
        Var *v = find_variable(a->text);
        if (v && (v->flags & VAR_READONLY))
            return true;
    }
    return false;
}

bool own_applet_program(int applet)
{
    // The shell itself needs a fresh process image: this one holds the calling shell's state.
    static const int sh = find_applet("sh");
    static const int ash = find_applet("ash");
    return applet >= 0 && applet != sh && applet != ash;
}

}  // namespace

bool run_program_here(char **argv, const char *path, int index, StringList *assigns, int *status)
{
    const char *full = program_path(argv[0], index, path);
    int applet = applet_for_program(full, argv[0]);
    if (!applet_runs_in_process(applet) || assigns_read_only(assigns))
        return false;
    char **env = environment_with(assigns);
    flush_all();
    *status = run_applet_in_process(applet, argv, env);
    return true;
}

void exec_own_applet_hook(const char *path, char **argv, char **envp)
{
    int applet = applet_for_program(path, argv[0]);
    if (own_applet_program(applet))
        run_applet_in_child(applet, argv, envp);
}

}  // namespace shell
