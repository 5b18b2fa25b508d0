// Word expansion through the expander's own interface: a word is parsed, expanded with the
// caller's flags, and the fields are compared.
#include "tree_text.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace shell;
using namespace shell_test;

namespace {

// Carries one expansion through the void pointer that capture_stderr hands to its callback: word
// and flags go in, fields comes back with each resulting field in brackets.
struct ExpandJob {
    std::string word;
    int flags;
    std::string fields;
};

void expand_job(void *arg)
{
    auto *job = static_cast<ExpandJob *>(arg);
    // The word is parsed as an argument of echo, so that text such as x=~/a stays an ordinary word
    // instead of becoming an assignment before the command.
    std::string text = "echo " + job->word + "\n";
    input_from_string(text.c_str());
    Node *n;
    try {
        n = parse_command(false);
    } catch (...) {
        // The string pushed as input has to come off on the error path too, or the next parse
        // would start with this one's leftovers on the input stack.
        pop_input();
        throw;
    }
    pop_input();
    // The first word is echo, so the one under test is its successor. The cast relies on the text
    // having parsed as a simple command.
    auto *w = static_cast<SimpleNode *>(n)->words->next;
    StringListBuilder out;
    expand_word(w, &out, job->flags);
    // No fields at all leave the result empty, while one empty field gives []. The tests depend on
    // that difference, for instance between $u and "$u".
    for (StringList *s = out.head; s; s = s->next)
    {
        job->fields += '[';
        job->fields += s->text;
        job->fields += ']';
    }
}

// The fields as [a][b], or the error message.
std::string expand(const std::string &word, int flags = EXPAND_FULL | EXPAND_TILDE)
{
    init_shell_once();
    ArenaScope scope;
    ExpandJob job{word, flags, ""};
    int code;
    std::string err = capture_stderr(expand_job, &job, &code);
    // A code of zero or more means the job ended in an error. The shell state is then reset so
    // that the next expansion can run in the same process, and fields gathered so far are dropped
    // in favour of the message.
    if (code >= 0) {
        reset_after_error();
        return std::string("error: ") + err;
    }
    return job.fields;
}

void set_params(std::vector<std::string> params)
{
    std::vector<char *> argv;
    // The loop must go by reference: the pointers reach into the strings held by params, and they
    // stay valid only until this function returns.
    for (auto &p : params)
        argv.push_back(p.data());
    // The list ends in a null pointer as argv does, so an empty params still passes a valid list
    // with no parameters.
    argv.push_back(nullptr);
    set_positional(argv.data());
}

// The expected text is in the format expand returns, so it can also be a whole "error: ..."
// message with its newline.
struct Case {
    const char *word;
    const char *fields;
};

// The shell's state is shared by the whole process, so variables and positional parameters are set
// afresh before each test. Options are not reset here: a test that turns one on must turn it off
// again.
class ShellExpand : public testing::Test {
protected:
    void SetUp() override
    {
        init_shell_once();
        set_variable("x", "abcabc", 0);
        set_variable("e", "", 0);
        set_variable("sp", "  a  b  ", 0);
        set_variable("star", "*", 0);
        set_variable("HOME", "/home/q", 0);
        set_variable("bs", "a\\b", 0);
        // u stays unset while e is set but empty. The pair tells the colon forms from the plain
        // ones: ${e:-d} gives d, but ${e-d} gives nothing.
        unset_variable("u");
        set_variable("IFS", " \t\n", 0);
        set_params({"p1", "p 2", "p3"});
    }
    void check(const std::vector<Case> &cases, int flags = EXPAND_FULL | EXPAND_TILDE)
    {
        for (const auto &c : cases)
            EXPECT_EQ(expand(c.word, flags), c.fields) << c.word;
    }
};

// With x=abcabc, # removes the shortest matching prefix "ab" and ## the longest, "abcab"; %
// removes the suffix "bc" and %% removes "bcabc". $10 is read as parameter ten, which is unset
// here, not as $1 followed by 0.
TEST_F(ShellExpand, ParameterForms)
{
    check({
        {"$x", "[abcabc]"}, {"${x}", "[abcabc]"}, {"\"$u\"", "[]"}, {"$u", ""},
        {"${u:-d}", "[d]"}, {"${e:-d}", "[d]"}, {"${e-d}", ""}, {"\"${e-d}\"", "[]"},
        {"${u-d}", "[d]"}, {"${x:+alt}", "[alt]"}, {"${e:+alt}", ""}, {"${e+alt}", "[alt]"},
        {"${u+alt}", ""}, {"${#x}", "[6]"}, {"${#u}", "[0]"}, {"${#}", "[3]"}, {"$#", "[3]"},
        {"${x#*b}", "[cabc]"}, {"${x##*b}", "[c]"}, {"${x%b*}", "[abca]"}, {"${x%%b*}", "[a]"},
        {"${x#z}", "[abcabc]"}, {"${x%\"c\"}", "[abcab]"}, {"${x#\"*\"}", "[abcabc]"},
        {"\"${x#*b}\"", "[cabc]"}, {"${u#a}", ""}, {"${x:-${u:-deep}}", "[abcabc]"},
        {"${u:-${u:-deep}}", "[deep]"}, {"${u:-a b}", "[a][b]"}, {"\"${u:-a b}\"", "[a b]"},
        {"${1}", "[p1]"}, {"\"$2\"", "[p 2]"}, {"$10", ""}, {"$0", "[sh]"}, {"${u:-$x}", "[abcabc]"},
        {"${bs}", "[a\\b]"}, {"${u:-'a  b'}", "[a  b]"},
    });
}

TEST_F(ShellExpand, AssignAndErrorForms)
{
    unset_variable("na");
    EXPECT_EQ(expand("${na=v1}"), "[v1]");
    EXPECT_STREQ(lookup_variable("na"), "v1");
    EXPECT_EQ(expand("${na=v2}"), "[v1]");
    // Now na is set but empty, the case in which := assigns and = would not.
    set_variable("na", "", 0);
    EXPECT_EQ(expand("${na:=v3}"), "[v3]");
    EXPECT_EQ(expand("${e:?}"), "error: sh: e: parameter not set or null\n");
    EXPECT_EQ(expand("${u?}"), "error: sh: u: parameter not set\n");
    EXPECT_EQ(expand("${u?custom $x}"), "error: sh: u: custom abcabc\n");
    EXPECT_EQ(expand("${x?}"), "[abcabc]");
    option_values[OPT_NOUNSET] = 1;
    EXPECT_EQ(expand("$u"), "error: sh: u: parameter not set\n");
    EXPECT_EQ(expand("${#u}"), "error: sh: u: parameter not set\n");
    EXPECT_EQ(expand("${u-ok}"), "[ok]");
    option_values[OPT_NOUNSET] = 0;
    unset_variable("na");
}

TEST_F(ShellExpand, SpecialParameters)
{
    option_values[OPT_ERREXIT] = 1;
    option_values[OPT_NOUNSET] = 1;
    // The letters come out in the shell's own order, not the order in which the options were
    // turned on here.
    EXPECT_EQ(expand("$-"), "[ue]");
    option_values[OPT_ERREXIT] = 0;
    option_values[OPT_NOUNSET] = 0;
    state.exit_status = 42;
    EXPECT_EQ(expand("$?"), "[42]");
    state.exit_status = 0;
    state.main_pid = 1234;
    EXPECT_EQ(expand("$$"), "[1234]");
    EXPECT_EQ(expand("$!"), "");
    EXPECT_EQ(expand("\"$@\""), "[p1][p 2][p3]");
    EXPECT_EQ(expand("$@"), "[p1][p][2][p3]");
    EXPECT_EQ(expand("\"$*\""), "[p1 p 2 p3]");
    // Text next to a quoted $@ joins the outer fields only: x goes to the first parameter and y to
    // the last.
    EXPECT_EQ(expand("\"x$@y\""), "[xp1][p 2][p3y]");
    // The length is that of the joined string: 2 + 3 + 2 characters and two separating spaces make
    // 9.
    EXPECT_EQ(expand("\"${#*}\""), "[9]");
    set_variable("IFS", "", 0);
    EXPECT_EQ(expand("\"$*\""), "[p1p 2p3]");
    set_variable("IFS", ":", 0);
    EXPECT_EQ(expand("\"$*\""), "[p1:p 2:p3]");
    set_variable("IFS", " \t\n", 0);
    set_params({});
    EXPECT_EQ(expand("\"$@\""), "");     // no parameters: no field at all
    EXPECT_EQ(expand("\"\""), "[]");     // but an empty string is one
    EXPECT_EQ(expand("${*-none}"), "[none]");
    set_params({""});
    EXPECT_EQ(expand("\"$@\""), "[]");
    set_params({"a", ""});
    EXPECT_EQ(expand("\"$@\""), "[a][]");
}

// Blanks in IFS collapse, while every other separator ends a field. With ": " the value "a :: b"
// has two separators, " :" and ": ", hence an empty field between them. A trailing separator, as
// in ":a:", opens no further field.
TEST_F(ShellExpand, FieldSplitting)
{
    struct {
        const char *ifs;  // nullptr: unset
        const char *value;
        const char *fields;
    } cases[] = {
        {nullptr, "  a  b  ", "[a][b]"},
        {" ", " a b ", "[a][b]"},
        {":", "a:b::c", "[a][b][][c]"},
        {":", ":a:", "[][a]"},
        {": ", "a : b", "[a][b]"},
        {": ", "a :: b", "[a][][b]"},
        {"", "a b", "[a b]"},
        {"x", "axbxxc", "[a][b][][c]"},
        {" \t\n", "\ta\nb ", "[a][b]"},
    };
    for (const auto &c : cases) {
        set_variable("val", c.value, 0);
        // Unset and empty differ: without IFS the default blanks split, while an empty IFS turns
        // splitting off.
        if (c.ifs)
            set_variable("IFS", c.ifs, 0);
        else
            unset_variable("IFS");
        EXPECT_EQ(expand("$val"), c.fields) << "IFS=" << (c.ifs ? c.ifs : "(unset)") << " " << c.value;
    }
    set_variable("IFS", " \t\n", 0);
    set_variable("val", "a b", 0);
    EXPECT_EQ(expand("x${val}y"), "[xa][by]");
    EXPECT_EQ(expand("\"$val\""), "[a b]");
    EXPECT_EQ(expand("$val", EXPAND_TILDE), "[a b]");   // without EXPAND_FULL: one string
    EXPECT_EQ(expand("$e"), "");
    EXPECT_EQ(expand("$e$e"), "");
    EXPECT_EQ(expand("''$e"), "[]");
}

TEST_F(ShellExpand, Tilde)
{
    check({
        {"~", "[/home/q]"}, {"~/a", "[/home/q/a]"}, {"\"~\"", "[~]"}, {"\\~", "[~]"},
        {"~nosuchuser_q", "[~nosuchuser_q]"}, {"~root", "[/root]"}, {"a~", "[a~]"},
    });
    // In this mode a tilde also counts after the = and after each colon. The last check shows the
    // ordinary mode, where only the one at the start of the word is expanded.
    EXPECT_EQ(expand("x=~/a:~/b", EXPAND_ASSIGN_TILDE), "[x=/home/q/a:/home/q/b]");
    EXPECT_EQ(expand("x=a:~", EXPAND_ASSIGN_TILDE), "[x=a:/home/q]");
    EXPECT_EQ(expand("~/a:~/b"), "[/home/q/a:~/b]");
}

TEST_F(ShellExpand, Arithmetic)
{
    set_variable("n", "4", 0);
    check({
        {"$((1+2))", "[3]"}, {"$(( n * 2 ))", "[8]"}, {"$(($n+1))", "[5]"}, {"\"$((n))\"", "[4]"},
        {"a$((1))b", "[a1b]"}, {"$(( ))", "[0]"}, {"$((-5))", "[-5]"}, {"$(((1+2)*2))", "[6]"},
        {"$((1+$((2*3))))", "[7]"}, {"$((2**10))", "[1024]"},
        {"$((1/0))", "error: sh: divide by zero\n"},
        {"$((2**-1))", "error: sh: exponent less than 0\n"},
        {"$((1?2))", "error: sh: syntax error: 1?2\n"},
    });
    // Parameters are substituted before the expression is parsed, so the parser sees " 1 2 " and
    // the message quotes that text, blanks included.
    set_variable("sp2", "1 2", 0);
    EXPECT_EQ(expand("$(( $sp2 ))"), "error: sh: syntax error:  1 2 \n");
}

TEST_F(ShellExpand, QuoteRemovalAndEscapes)
{
    check({
        {"'a  b'", "[a  b]"}, {"\"a\\\"b\"", "[a\"b]"}, {"a\\ b", "[a b]"}, {"\"\\a\"", "[\\a]"},
        {"''", "[]"}, {"'$x'", "[$x]"}, {"\"'\"", "[']"}, {"\\\\", "[\\]"},
        {"x\x81\x82\x83\x84\x85\x86\x87\x88y", "[x\x81\x82\x83\x84\x85\x86\x87\x88y]"},
        {"\"\x86 1\x87\"", "[\x86 1\x87]"},
    });
    // The bytes 0x81 to 0x88 must also come through unchanged from a variable's value, whether
    // split, quoted or expanded for a redirection.
    set_variable("raw", "\x81\x82q\x88", 0);
    EXPECT_EQ(expand("$raw"), "[\x81\x82q\x88]");
    EXPECT_EQ(expand("\"$raw\""), "[\x81\x82q\x88]");
    EXPECT_EQ(expand("$raw", EXPAND_TILDE | EXPAND_REDIR), "[\x81\x82q\x88]");
}

TEST_F(ShellExpand, CommandSubstitution)
{
    set_variable("PATH", "/usr/bin:/bin", 0);
    check({
        {"$(printf 'a\\n\\n')", "[a]"}, {"\"$(printf 'a b\\n')\"", "[a b]"},
        {"$(printf 'a b')", "[a][b]"}, {"`printf x`", "[x]"}, {"$()", ""}, {"\"$()\"", "[]"},
        {"$(printf 'a\\0b')", "[ab]"}, {"x$(printf 1)y", "[x1y]"},
        {"$(printf \"$x\")", "[abcabc]"},
    });
    // Only the side effect matters here: the substitution's exit status is kept in the state even
    // though the expansion yields no field.
    expand("$(false)");
    EXPECT_EQ(state.last_subst_status, 1);
}

TEST_F(ShellExpand, Pathnames)
{
    char dir[] = "/tmp/shell-glob-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    // The names are created out of order, so the sorted results below do not simply mirror
    // creation. The second mkdir of sub fails because it exists, which is harmless.
    for (const char *f : {"b.txt", "a.txt", ".hidden", "c.log", "sub/x.txt", "sub/y.log", "we*ird"}) {
        std::string path = d + "/" + f;
        if (strchr(f, '/'))
            mkdir((d + "/sub").c_str(), 0755);
        std::ofstream(path) << "";
    }
    set_variable("D", d.c_str(), 0);
    struct {
        std::string word, fields;
    } cases[] = {
        {"$D/*.txt", "[" + d + "/a.txt][" + d + "/b.txt]"},
        {"$D/*", "[" + d + "/a.txt][" + d + "/b.txt][" + d + "/c.log][" + d + "/sub][" + d + "/we*ird]"},
        {"$D/.h*", "[" + d + "/.hidden]"},
        {"$D/?.log", "[" + d + "/c.log]"},
        {"$D/[ab].txt", "[" + d + "/a.txt][" + d + "/b.txt]"},
        {"$D/*/*.txt", "[" + d + "/sub/x.txt]"},
        {"$D/nomatch*", "[" + d + "/nomatch*]"},
        {"\"$D\"/*.txt", "[" + d + "/a.txt][" + d + "/b.txt]"},
        {"\"$D/*.txt\"", "[" + d + "/*.txt]"},
        {"$D/\\*.txt", "[" + d + "/*.txt]"},
        {"$D/we\\*ird", "[" + d + "/we*ird]"},
        {"$D/[a", "[" + d + "/[a]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expand(c.word), c.fields) << c.word;
    option_values[OPT_NOGLOB] = 1;
    EXPECT_EQ(expand("$D/*.txt"), "[" + d + "/*.txt]");
    option_values[OPT_NOGLOB] = 0;
    std::string cmd = "rm -rf " + d;
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// Matching here follows case, not pathnames: * also takes a leading dot and a slash. A star from
// an unquoted variable is a pattern, but from a quoted one it matches only itself.
TEST_F(ShellExpand, PatternMatching)
{
    struct {
        const char *pattern;
        const char *subject;
        bool match;
    } cases[] = {
        {"a*", "abc", true}, {"a*", "bac", false}, {"*", ".hidden", true}, {"*", "a/b", true},
        {"?", "x", true}, {"[a-c]", "b", true}, {"\\*", "*", true}, {"\\*", "x", false},
        {"\"*\"", "*", true}, {"\"*\"", "x", false}, {"'a?'", "ab", false}, {"$star", "x", true},
        {"\"$star\"", "x", false}, {"~", "/home/q", true},
    };
    for (const auto &c : cases) {
        init_shell_once();
        ArenaScope scope;
        std::string text = std::string("echo ") + c.pattern + "\n";
        input_from_string(text.c_str());
        Node *n = parse_command(false);
        pop_input();
        auto *w = static_cast<SimpleNode *>(n)->words->next;
        EXPECT_EQ(expand_pattern_match(w, c.subject), c.match) << c.pattern << " " << c.subject;
    }
}

TEST_F(ShellExpand, HereDocumentBodyStaysUnderConstruction)
{
    init_shell_once();
    ArenaScope scope;
    input_from_string("cat <<E\nx=$x \"q\" \\$ $((1+1))\nE\n");
    Node *n = parse_command(false);
    pop_input();
    auto *r = static_cast<SimpleNode *>(n)->redirs;
    // The unquoted delimiter E selects the expanding kind. In such a body double quotes are plain
    // text, but a backslash still protects a dollar sign.
    ASSERT_EQ(r->kind, N_HEREDOC_EXPAND);
    // With a null list no fields are made. The text is left in the arena's string area, so it is
    // read from there straight away.
    expand_word(r->target, nullptr, 0);
    EXPECT_STREQ(arena_string_start(), "x=abcabc \"q\" $ 2\n");
}

}  // namespace
