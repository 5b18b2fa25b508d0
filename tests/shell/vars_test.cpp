// Variables, their flags and hooks, positional parameters and the option parsers.
#include <malloc.h>
#include "tree_text.h"

#include <gtest/gtest.h>
#include <cstring>

using namespace shell;
using namespace shell_test;

namespace {

// Returns only the message, so an empty string means nothing was reported. The hold count is set
// back to zero because a throw from fn can leave it raised for the next test.
std::string error_of(void (*fn)(void *), void *arg = nullptr)
{
    int code;
    std::string err = capture_stderr(fn, arg, &code);
    state.hold_count = 0;
    return err;
}

TEST(ShellVars, SetLookupUnset)
{
    init_shell_once();
    set_variable("v1", "one", 0);
    EXPECT_STREQ(lookup_variable("v1"), "one");
    set_variable("v1", "two", VAR_EXPORT);
    EXPECT_STREQ(lookup_variable("v1"), "two");
    EXPECT_TRUE(find_variable("v1")->flags & VAR_EXPORT);
    set_variable("v1", "three", 0);   // flags are kept
    EXPECT_TRUE(find_variable("v1")->flags & VAR_EXPORT);
    EXPECT_EQ(unset_variable("v1"), 0);
    EXPECT_EQ(lookup_variable("v1"), nullptr);
    // The results tell the cases apart: 0 for a variable that was removed, 2 for one that no
    // longer exists. A name with no value, like v2 below, still counts as existing and gives 0.
    EXPECT_EQ(unset_variable("v1"), 2);
    set_variable("v2", nullptr, 0);   // exists, unset
    EXPECT_EQ(lookup_variable("v2"), nullptr);
    EXPECT_EQ(unset_variable("v2"), 0);
    EXPECT_EQ(error_of([](void *) { set_variable("1x", "a", 0); }), "sh: 1x: bad variable name\n");
    EXPECT_EQ(error_of([](void *) { set_variable("a-b", "a", 0); }), "sh: a-b: bad variable name\n");
    // The safe form reports a bad name by returning 1. It is called without error_of, so an
    // exception escaping from it would fail the test.
    EXPECT_EQ(set_variable_safely("a b", "x", 0), 1);
}

TEST(ShellVars, ReadOnly)
{
    init_shell_once();
    // The shell state is set up once per program, and a read-only variable cannot be unset, so
    // "ro" stays for all tests that run later in the same process. They must use other names.
    set_variable("ro", "1", VAR_READONLY);
    EXPECT_EQ(error_of([](void *) { set_variable("ro", "2", 0); }), "sh: ro: is read only\n");
    EXPECT_STREQ(lookup_variable("ro"), "1");
    EXPECT_EQ(unset_variable("ro"), 1);
    // a handed-over text is given up before the message, which still names the variable
    EXPECT_EQ(error_of([](void *) { set_variable_text(sh_strdup("ro=3"), VAR_TEXT_OWNED); }),
              "sh: ro: is read only\n");
}

TEST(ShellVars, BuiltInVariablesAndEnvironment)
{
    init_shell_once();
    EXPECT_STREQ(ifs_value(), " \t\n");
    EXPECT_STREQ(lookup_variable("PS2"), "> ");
    EXPECT_STREQ(lookup_variable("PS4"), "+ ");
    EXPECT_EQ(lookup_variable("MAIL"), nullptr);
    EXPECT_NE(lookup_variable("PPID"), nullptr);
    // exported from the environment, the text is used in place until it changes
    Var *v = find_variable("QTEST_FROM_ENV");
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->flags & VAR_EXPORT);
    EXPECT_TRUE(v->flags & VAR_TEXT_FIXED);
    const char *text = v->text;
    EXPECT_STREQ(text, "QTEST_FROM_ENV=kept");
    EXPECT_EQ(v->text, text);
    // The same record is checked before and after the assignment: v stays valid, and only its text
    // and the fixed flag change.
    set_variable("QTEST_FROM_ENV", "changed", 0);
    EXPECT_FALSE(v->flags & VAR_TEXT_FIXED);
    EXPECT_STREQ(lookup_variable("QTEST_FROM_ENV"), "changed");
    // unsetting a fixed variable keeps its record
    set_variable("IFS", ":", 0);
    EXPECT_STREQ(ifs_value(), ":");
    EXPECT_EQ(unset_variable("IFS"), 0);
    EXPECT_STREQ(ifs_value(), " \t\n");
    EXPECT_NE(find_variable("IFS"), nullptr);
    // Puts the separators back for later tests, which share these variables.
    set_variable("IFS", " \t\n", 0);
}

TEST(ShellVars, Hooks)
{
    init_shell_once();
    set_variable("OPTIND", "3", 0);
    EXPECT_EQ(positional.optind, 3);
    // Assigning OPTIND also sets optoff to -1, so both halves of the option scanning position are
    // updated, not just the index.
    EXPECT_EQ(positional.optoff, -1);
    EXPECT_EQ(error_of([](void *) { set_variable("OPTIND", "x", 0); }), "sh: Illegal number: x\n");
    set_variable("OPTIND", "1", 0);
    // The result is dropped on purpose: this call uses up any change still pending, so the true
    // below can come only from setting MAILPATH. Asking also clears the report, which is why the
    // second call gives false.
    mail_paths_changed();
    set_variable("MAILPATH", "/nonexistent", 0);
    EXPECT_TRUE(mail_paths_changed());
    EXPECT_FALSE(mail_paths_changed());
    unset_variable("MAILPATH");
}

TEST(ShellVars, AllExportAndListing)
{
    init_shell_once();
    option_values[OPT_ALLEXPORT] = 1;
    set_variable("qq_auto", "x", 0);
    // Switched off again at once, so that only qq_auto is exported by the option.
    option_values[OPT_ALLEXPORT] = 0;
    EXPECT_TRUE(find_variable("qq_auto")->flags & VAR_EXPORT);
    // Created in the order b, a, c but expected as a, b, c, which shows that the listing is
    // sorted.
    set_variable("qq_b", "it's", VAR_READONLY);
    set_variable("qq_a", "", VAR_READONLY);
    set_variable("qq_c", nullptr, VAR_READONLY);
    testing::internal::CaptureStdout();
    show_variables("readonly", VAR_READONLY, 0);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // The search is for a substring because other read-only variables may be listed too. An empty
    // value prints as '', while qq_c, which has no value, prints as a bare name.
    EXPECT_NE(out.find("readonly qq_a=''\nreadonly qq_b='it'\"'\"'s'\nreadonly qq_c\n"), std::string::npos)
        << out;
    ArenaScope scope;
    char **end;
    // The first mask picks variables with the flag and the second leaves out those with it, so
    // qq_c is read-only but excluded as unset. The list runs up to end.
    char **list = list_variables(VAR_READONLY, VAR_UNSET, &end);
    bool found_c = false;
    for (char **p = list; p < end; p++)
        found_c = found_c || strcmp(*p, "qq_c") == 0;
    EXPECT_FALSE(found_c);
}

TEST(ShellVars, SingleQuoting)
{
    EXPECT_EQ(single_quoted_text(""), "''");
    EXPECT_EQ(single_quoted_text("a b"), "'a b'");
    EXPECT_EQ(single_quoted_text("'"), "\"'\"");
    // A run of single quotes is put in double quotes between the quoted pieces: a''b becomes 'a',
    // then "''", then 'b', written without gaps.
    EXPECT_EQ(single_quoted_text("a''b"), "'a'\"''\"'b'");
}

TEST(ShellVars, PositionalParameters)
{
    init_shell_once();
    char a[] = "a", b[] = "b c";
    char *args[] = {a, b, nullptr};
    set_positional(args);
    EXPECT_EQ(positional.count, 2);
    EXPECT_TRUE(positional.heap);
    // The parameters must be copies, since a caller's array like this one lives only as long as
    // its function.
    EXPECT_NE(positional.params[0], a);
    EXPECT_STREQ(positional.params[1], "b c");
    char *none[] = {nullptr};
    set_positional(none);
    EXPECT_EQ(positional.count, 0);
}

// One command line with its expected outcome. When error is not empty, only the message is
// compared, and parsed and rest are ignored.
struct BuiltinOptionCase {
    std::vector<std::string> args;
    const char *letters;
    std::string parsed;   // letters found, with their arguments in brackets
    std::string rest;     // the operands left
    std::string error;
};

TEST(ShellOptions, BuiltinOptionParser)
{
    init_shell_once();
    // A colon after a letter means that it takes an argument, either attached as in -pfoo or as
    // the next word. The marker "--" ends the options and is dropped, while a lone "-" is kept as
    // an operand.
    BuiltinOptionCase cases[] = {
        {{"cmd", "-ab", "x"}, "ab", "ab", "x", ""},
        {{"cmd", "-a", "-b", "--", "-a"}, "ab", "ab", "-a", ""},
        {{"cmd", "-", "x"}, "ab", "", "- x", ""},
        {{"cmd", "-pfoo", "-p", "bar", "z"}, "p:", "p[foo]p[bar]", "z", ""},
        {{"cmd", "-c"}, "ab", "", "", "sh: illegal option -c\n"},
        {{"cmd", "-p"}, "p:", "", "", "sh: no arg for -p option\n"},
    };
    for (auto &c : cases) {
        std::vector<char *> argv;
        // The loop needs references, because argv points into these strings and the operands are
        // read from them after parsing.
        for (auto &s : c.args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        reset_builtin_options(argv.data());
        // The lambda must capture nothing to convert to a plain function pointer, so its input and
        // result travel through this struct.
        struct Job {
            const char *letters;
            std::string parsed;
        } job{c.letters, ""};
        std::string err = error_of(
            [](void *p) {
                auto *j = static_cast<Job *>(p);
                while (int ch = parse_builtin_option(j->letters)) {
                    j->parsed += static_cast<char>(ch);
                    if (builtin_option_arg) {
                        j->parsed += '[';
                        j->parsed += builtin_option_arg;
                        j->parsed += ']';
                        // Cleared by hand so that a following letter without an argument does not
                        // show the previous one again.
                        builtin_option_arg = nullptr;
                    }
                }
            },
            &job);
        EXPECT_EQ(err, c.error) << c.args[1];
        if (!c.error.empty())
            continue;
        EXPECT_EQ(job.parsed, c.parsed) << c.args[1];
        std::string rest;
        for (char **p = builtin_remaining_args(); *p; p++)
        {
            if (!rest.empty())
                rest += ' ';
            rest += *p;
        }
        EXPECT_EQ(rest, c.rest) << c.args[1];
    }
}

TEST(ShellOptions, SetOptionsAndListing)
{
    init_shell_once();
    std::string a1 = "-eu", a2 = "-o", a3 = "noglob", a4 = "+e", a5 = "x";
    char *args[] = {a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
    arg_cursor = args;
    apply_options(false);
    // The cursor stops at the first operand, "x". Until then -eu turns on two options, -o noglob a
    // third, and +e turns errexit off again, leaving nounset and noglob on.
    EXPECT_EQ(*arg_cursor, args[4]);
    EXPECT_FALSE(option_on(OPT_ERREXIT));
    EXPECT_TRUE(option_on(OPT_NOUNSET));
    EXPECT_TRUE(option_on(OPT_NOGLOB));
    testing::internal::CaptureStdout();
    print_option_settings();
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Current option settings\n"
              "errexit         off\nnoglob          on\nignoreeof       off\n"
              "interactive     off\nmonitor         off\nnoexec          off\n"
              "stdin           off\nxtrace          off\nverbose         off\n"
              "noclobber       off\nallexport       off\nnotify          off\n"
              "nounset         on\nvi              off\n");
    // Options are global, so these two are switched off before other tests run.
    option_values[OPT_NOUNSET] = 0;
    option_values[OPT_NOGLOB] = 0;
    std::string b1 = "-Z";
    char *bad[] = {b1.data(), nullptr};
    arg_cursor = bad;
    EXPECT_EQ(error_of([](void *) { apply_options(false); }), "sh: illegal option -Z\n");
    std::string c1 = "-o", c2 = "nosuch";
    char *bad2[] = {c1.data(), c2.data(), nullptr};
    arg_cursor = bad2;
    EXPECT_EQ(error_of([](void *) { apply_options(false); }), "sh: illegal option -o nosuch\n");
    std::string d1 = "-c";
    char *notcmd[] = {d1.data(), nullptr};
    arg_cursor = notcmd;
    EXPECT_EQ(error_of([](void *) { apply_options(false); }), "sh: illegal option -c\n");
}

// A read-only check keeps nothing: the text handed over for it is given back.
TEST(ShellVars, CheckOnlyAssignmentKeepsNoText)
{
    init_shell_once();
    set_variable("checked_var", "1", 0);
    const std::string value(4000, 'v');
    // The 4,000-byte value is allocated before this reading, so it does not count as growth. The
    // figure is the number of bytes malloc has in use.
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 500; i++) {
        // One name exists and the other does not, so the check-only flag is tried both ways: the
        // old value must survive, and no new record may appear.
        set_variable("checked_var", value.c_str(), VAR_NO_SET);
        set_variable("checked_never_made", value.c_str(), VAR_NO_SET);
    }
    // Memory in use may also have shrunk. The sizes are unsigned, so the comparison below treats
    // that as 0 instead of letting the subtraction wrap to a huge number.
    size_t after = mallinfo2().uordblks;
    EXPECT_STREQ(lookup_variable("checked_var"), "1");
    EXPECT_EQ(find_variable("checked_never_made"), nullptr);
    // 1,000 texts of 4 KB would be 4 MB; allow for unrelated small allocations
    EXPECT_LT(after > before ? after - before : 0, 256u * 1024);
}

}  // namespace
