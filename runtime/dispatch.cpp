// Program entry and dispatch: the applet is chosen by the name the program was started under, or,
// under the program's own name, by the first argument; the own name also lists and installs.
#include "runtime/runtime.h"

#include "runtime/inprocess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

// Bisects the names in the strcmp order that applet_table.cpp asserts at build time. The result
// indexes every applet table; -1 means no such applet.
int find_applet(const char *name)
{
    int low = 0, high = applet_count - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        int c = strcmp(name, applet_name(middle));
        if (c == 0)
            return middle;
        if (c < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}

// Does not return: the process exits with the applet's status. argv must end with a null pointer,
// since argc is counted from it.
void run_applet_by_index(int index, char **argv)
{
    int argc = 0;
    while (argv[argc])
        ++argc;
    failure_exit_code = 1;
    optind = 1;
    // Set before the entry is called, because an entry that serves several names reads it to tell
    // which one is meant.
    running_applet_name = applet_name(index);
    // Only a lone "--help" is handled here; with further arguments it reaches the applet as
    // ordinary input.
    if (argc == 2 && strcmp(argv[1], "--help") == 0)
        show_usage_and_exit();
    // The final flush comes before exit, so output that could not be written turns a status of 0
    // into 1.
    exit(finish_applet_output(applet_entries[index](argc, argv)));
}

namespace {

// Indexed by the install directory code of applet_list.def, so the order here must match those
// codes.
constexpr const char *install_dir_paths[] = {"/", "/bin", "/sbin", "/usr/bin", "/usr/sbin"};

[[noreturn]] void list_applets_and_exit()
{
    printf("%s multi-call binary\n", version_banner);
    puts("Usage: quillon [function] [arguments]...\n"
         "   or: function [arguments]...\n"
         "\n"
         "\tQuillon is a multi-call binary that combines many common Unix\n"
         "\tutilities into a single executable.  Most people will create a\n"
         "\tlink to quillon for each function they wish to use and Quillon\n"
         "\twill act like whatever it was invoked as!\n"
         "\n"
         "Currently defined functions:\n");
    size_t column = 0;
    for (const char *name = applet_names; *name; name += strlen(name) + 1) {
        const char *separator = column == 0 ? "\t" : ", ";
        // Tested before a name is printed, so a line may run past 53: at column 50, ", " and a
        // six-letter name lead to 58, and the next name starts a new line. The tab counts as one
        // column.
        if (column >= 53) {
            fputs(",\n", stdout);
            column = 0;
            separator = "\t";
        }
        fputs(separator, stdout);
        fputs(name, stdout);
        column += strlen(separator) + strlen(name);
    }
    fputs("\n\n", stdout);
    flush_stdout_and_exit(0);
}

// Makes one link per applet. A path that already exists is left alone without a message; other
// failures are reported and the loop goes on.
[[noreturn]] void install_links_and_exit(bool symbolic)
{
    char *target = read_link_alloc("/proc/self/exe");
    if (!target)
        target = strdup_or_die("/proc/self/exe");
    for (int i = 0; i < applet_count; ++i) {
        char *path = concat_path(install_dir_paths[applet_install_dir(i)], applet_name(i));
        int r = symbolic ? symlink(target, path) : link(target, path);
        if (r != 0 && errno != EEXIST)
            warn_errno("%s", path);
        free(path);
    }
    free(target);
    exit(0);
}

}  // namespace

// Returns only when the name is neither an applet nor begins with "quillon"; the caller then
// reports it.
void run_applet_and_exit(const char *name, char **argv)
{
    int index = find_applet(name);
    if (index >= 0)
        run_applet_by_index(index, argv);
    if (strncmp(name, "quillon", 7) != 0)
        return;

    if (!argv[1])
        list_applets_and_exit();
    if (strcmp(argv[1], "--install") == 0)
        install_links_and_exit(argv[2] && strcmp(argv[2], "-s") == 0);
    if (strcmp(argv[1], "--help") == 0) {
        if (!argv[2])
            list_applets_and_exit();
        // "quillon --help NAME" asks NAME for its help: the vector becomes (NAME, "--help").
        argv[0] = argv[2];
        // Cutting the vector here leaves exactly two arguments, which is what run_applet_by_index
        // needs to show the usage.
        argv[2] = nullptr;
    } else {
        // Drops the program's own name: ("quillon", "kill", "-l") becomes ("kill", "-l").
        ++argv;
    }
    const char *looked_up = last_path_component(argv[0]);
    running_applet_name = looked_up;
    // Recursion ends because each pass either shortens the vector or rewrites it to (NAME,
    // "--help"), which has no third argument.
    run_applet_and_exit(looked_up, argv);
    fatal_msg("applet not found");
}

void quillon_main(int argc, char **argv)
{
    running_applet_name = "quillon";
    static char own_name[] = "quillon";
    static char *empty_vector[] = {own_name, nullptr};
    // A start with no arguments at all is treated as a plain "quillon", which lists the applets.
    // Otherwise the command-line area is recorded before dispatch changes the vector.
    if (argc < 1 || !argv[0])
        argv = empty_vector;
    else
        remember_command_line_area(argc, argv);
    // Only the lookup name loses the dash; argv[0] keeps it, so the applet can still see it.
    const char *name = argv[0];
    if (*name == '-')
        ++name;   // a login shell is started as "-sh"
    running_applet_name = path_basename(name);
    run_applet_and_exit(running_applet_name, argv);
    fatal_msg("applet not found");
}
