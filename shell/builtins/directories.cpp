// Builtins of the working directory: cd (also chdir) and pwd, with the logical path kept in PWD.
#include "shell/builtins.h"

#include "shell/core.h"
#include "shell/exec.h"
#include "shell/vars.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace shell {

namespace {

// The logical directory reached from the current directory text by `dest`: "." dropped, ".."
// removing the component before it (never above the root), a leading pair of slashes kept.
bool logical_path(const char *dest, std::string *out)
{
    // A relative `dest` is appended to the logical directory, and the whole text is then
    // normalised in one pass. With state.cwd "/usr/lib" and dest "../bin", base becomes
    // "/usr/lib/../bin", the parts end as usr and bin, and the result is "/usr/bin". The disk is
    // not consulted, so a symbolic link in the path is left by its name and not by its target.
    std::string base;
    if (dest[0] != '/') {
        // With no logical directory to start from, nothing can be composed. The caller then passes
        // `dest` to chdir as given and has the name read back from the system.
        if (!state.cwd || !*state.cwd)
            return false;
        base = state.cwd;
        base += '/';
    }
    base += dest;
    bool two_slashes = base.size() >= 2 && base[0] == '/' && base[1] == '/' &&
                       (base.size() == 2 || base[2] != '/');
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < base.size()) {
        size_t j = base.find('/', i);
        if (j == std::string::npos)
            j = base.size();
        std::string comp = base.substr(i, j - i);
        if (comp == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!comp.empty() && comp != ".") {
            parts.push_back(comp);
        }
        // At the end of the text j is base.size(), so i passes it and the loop stops. Empty
        // components from repeated or trailing slashes are dropped above.
        i = j + 1;
    }
    // The first component brings its own slash, so one slash here is enough to make a kept pair.
    std::string path(two_slashes ? 1 : 0, '/');
    for (const std::string &p : parts) {
        path += '/';
        path += p;
    }
    if (path.size() <= 1)
        path.assign(two_slashes ? 2 : 1, '/');
    out->swap(path);
    return true;
}

// chdir comes first: if it fails, PWD, OLDPWD and the stored paths are still those of the old
// directory. errno is left from chdir. Without a logical path the null argument makes
// set_working_directory ask the system where the shell now is.
bool change_directory(const char *dest, bool physical)
{
    std::string logical;
    bool have_logical = !physical && logical_path(dest, &logical);
    if (chdir(have_logical ? logical.c_str() : dest) != 0)
        return false;
    set_working_directory(have_logical ? logical.c_str() : nullptr, true);
    mark_hash_stale_after_cd();
    return true;
}

// Tells whether CDPATH is to be skipped. That holds for "/x", ".", "..", "./x" and "../x", but not
// for ".config" or "...", which are ordinary names and are searched for.
bool directly_usable(const char *dest)
{
    if (dest[0] == '/')
        return true;
    if (dest[0] == '.') {
        if (dest[1] == '\0' || dest[1] == '/')
            return true;
        if (dest[1] == '.' && (dest[2] == '\0' || dest[2] == '/'))
            return true;
    }
    return false;
}

// -L and -P toggle the physical mode whenever the letter changes (starting from L).
bool physical_option()
{
    // A repeated letter changes nothing: -P -P stays physical, while -P -L toggles twice and ends
    // logical.
    bool physical = false;
    int last = 'L';
    while (int c = parse_builtin_option("LP")) {
        if (c != last)
            physical = !physical;
        last = c;
    }
    return physical;
}

}  // namespace

// Moves the stored state to a directory the process is already in; it does not call chdir itself.
// A null path means the logical name is to be taken from the system.
void set_working_directory(const char *path, bool set_oldpwd)
{
    hold_interrupts();
    // OLDPWD is taken from state.cwd, so this must come before state.cwd is replaced below.
    if (set_oldpwd)
        set_variable("OLDPWD", state.cwd ? state.cwd : "", VAR_EXPORT);
    // The physical path belongs to the old directory. Dropping it here is what lets pwd_builtin
    // trust a non-empty one later.
    free(state.physical_cwd);
    state.physical_cwd = nullptr;
    // An unchanged logical path may still lead to another physical directory, so only the physical
    // one is read again. If getcwd fails, physical_cwd stays null and cwd keeps its old text.
    if (!path || (state.cwd && strcmp(path, state.cwd) == 0)) {
        char *cwd = getcwd(nullptr, 0);
        if (cwd) {
            state.physical_cwd = sh_strdup(cwd);
            free(cwd);
            if (!path) {
                free(state.cwd);
                state.cwd = sh_strdup(state.physical_cwd);
            }
        }
    } else {
        // For a new logical path the physical one is left null, and pwd -P fills it in on demand.
        char *copy = sh_strdup(path);
        free(state.cwd);
        state.cwd = copy;
    }
    set_variable("PWD", state.cwd ? state.cwd : "", VAR_EXPORT);
    release_interrupts();
}

// The target is the operand, HOME without one, or OLDPWD for "-". The new directory is printed
// when the user did not spell it out, that is after "-" or a match under a non-empty CDPATH entry.
int cd_builtin(int, char **)
{
    bool physical = physical_option();
    char **args = builtin_remaining_args();
    const char *dest = args[0];
    bool print = false;
    if (!dest) {
        dest = lookup_variable_for_builtin("HOME");
    } else if (strcmp(dest, "-") == 0) {
        dest = lookup_variable_for_builtin("OLDPWD");
        print = true;
    }
    // An unset HOME or OLDPWD gives an empty text, which becomes "." further down, so the shell
    // stays where it is.
    if (!dest)
        dest = "";
    // The error messages use this copy, because `dest` may be replaced by "." and a CDPATH
    // candidate has another text.
    std::string target = dest;
    if (!directly_usable(dest)) {
        if (!*dest)
            dest = ".";
        const char *cdpath = lookup_variable_for_builtin("CDPATH");
        const char *cursor = cdpath;
        while (cursor) {
            ArenaScope scope;
            // path_advance moves the cursor, so the start of the entry is kept to see afterwards
            // whether it was empty. With CDPATH ":/srv", a match through the first, empty entry is
            // silent, and one through /srv is printed.
            const char *entry = cursor;
            char *candidate = path_advance(&cursor, dest);
            if (!candidate)
                break;
            struct stat st;
            if (stat(candidate, &st) == 0 && S_ISDIR(st.st_mode)) {
                if (*entry && *entry != ':')
                    print = true;
                // The first candidate that is a directory decides. If it can't be entered, the
                // builtin fails without trying later entries.
                if (!change_directory(candidate, physical))
                    raise_error("can't cd to %s", target.c_str());
                goto done;
            }
        }
    }
    if (!change_directory(dest, physical))
        raise_error("can't cd to %s", target.c_str());
done:
    if (print)
        out_format("%s\n", state.cwd);
    return 0;
}

int pwd_builtin(int, char **)
{
    bool physical = physical_option();
    if (physical || !state.cwd || !*state.cwd) {
        // The physical path is asked for once and kept until set_working_directory drops it.
        if (!state.physical_cwd || !*state.physical_cwd) {
            char *cwd = getcwd(nullptr, 0);
            if (!cwd)
                raise_error("getcwd() failed: %s", strerror(errno));
            free(state.physical_cwd);
            state.physical_cwd = sh_strdup(cwd);
            free(cwd);
        }
        out_format("%s\n", state.physical_cwd);
    } else {
        out_format("%s\n", state.cwd);
    }
    return 0;
}

}  // namespace shell
