// The parser: trees for a table of inputs, encoded words, here-documents, aliases and the
// syntax errors with their texts and lines.
#include "run.h"
#include "tree_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace shell;
using namespace shell_test;
using testing_support::Case;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

struct TreeCase {
    const char *input;
    const char *tree;   // the trees of all commands, joined by " ; "
};

std::ostream &operator<<(std::ostream &os, const TreeCase &c)
{
    return os << c.input;
}

class ShellParserTree : public testing::TestWithParam<TreeCase> {};

TEST_P(ShellParserTree, BuildsTree)
{
    ParseResult r = parse_all(GetParam().input);
    ASSERT_EQ(r.error, "");
    std::string joined;
    for (size_t i = 0; i < r.trees.size(); i++)
        joined += (i ? " ; " : "") + r.trees[i];
    EXPECT_EQ(joined, GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(Grammar, ShellParserTree, testing::Values(
    TreeCase{"echo a b\n", "[echo a b]"},
    TreeCase{"\n", ""},
    TreeCase{"a=1 b=2 cmd x=3\n", "[a=1 b=2 cmd x=3]"},
    TreeCase{"a; b & c\n", "(seq (seq [a] (bg [b])) [c])"},
    TreeCase{"a && b || ! c\n", "(or (and [a] [b]) (not [c]))"},
    TreeCase{"a | b | c &\n", "(pipe& [a] [b] [c])"},
    TreeCase{"! a | b\n", "(not (pipe [a] [b]))"},
    TreeCase{"a |\n\n b\n", "(pipe [a] [b])"},
    TreeCase{"a &&\n b\n", "(and [a] [b])"},
    TreeCase{"if a; then b; elif c; then d; else e; fi\n", "(if [a] [b] (if [c] [d] [e]))"},
    TreeCase{"if a\nthen\n b\nfi\n", "(if [a] [b] -)"},
    TreeCase{"while a; do b; done; until c; do d; done\n", "(seq (while [a] [b]) (until [c] [d]))"},
    TreeCase{"for i in a \"b c\"; do x; done\n", "(for i [a \"b c\"] [x])"},
    TreeCase{"for i\ndo x; done\n", "(for i [${q:@}] [x])"},
    TreeCase{"for i; do x; done\n", "(for i [${q:@}] [x])"},
    TreeCase{"for i in; do x; done\n", "(for i [] [x])"},
    TreeCase{"case $x in\n a|b) c;;\n (d) ;;\n *) e\nesac\n",
             "(case ${x} (a|b [c]) (d -) (* [e]))"},
    TreeCase{"case x in esac\n", "(case x)"},
    TreeCase{"case x in in) a;; esac\n", "(case x (in [a]))"},
    TreeCase{"(a; b) > f\n", "(sub (seq [a] [b]) 1>f)"},
    TreeCase{"{ a; b; } 2>&1\n", "(redir (seq [a] [b]) 2>&1)"},
    TreeCase{"{ a; } &\n", "(bg [a])"},
    TreeCase{"{ a; } >x &\n", "(bg [a] 1>x)"},
    TreeCase{"f() echo hi\n", "(fn f [echo hi])"},
    TreeCase{"f () { a; }\n", "(fn f [a])"},
    TreeCase{"f() ( a )\n", "(fn f (sub [a]))"},
    TreeCase{"echo if then fi\n", "[echo if then fi]"},
    TreeCase{"\"if\" a\n", "[\"if\" a]"},
    TreeCase{"echo a # comment\n# whole line\nb\n", "[echo a] ;  ; [b]"},
    TreeCase{"echo a\\\nb\n", "[echo ab]"}));

// The redirection operators, the fd rules and the dup targets.
INSTANTIATE_TEST_SUITE_P(Redirections, ShellParserTree, testing::Values(
    TreeCase{"echo 2>x\n", "[echo 2>x]"},
    TreeCase{"echo 12>x\n", "[echo 12 1>x]"},
    TreeCase{"echo a>x\n", "[echo a 1>x]"},
    TreeCase{"echo \"2\">x\n", "[echo \"2\" 1>x]"},
    TreeCase{">a >|b <c <>d >>e 3<&4 4>&- >&$x\n", "[1>a 1>|b 0<c 0<>d 1>>e 3<&4 4>&- 1>&${x}]"},
    TreeCase{"cat <<E\nhi $x\nE\n", "[cat 0<<E:hi ${q:x}\n]"},
    TreeCase{"cat <<'E'\nhi $x\nE\n", "[cat 0<<L:hi $x\n]"},
    TreeCase{"cat <<\\E\nhi\nE\n", "[cat 0<<L:hi\n]"},
    TreeCase{"cat <<-E\n\t\tone\n\tE\n", "[cat 0<<E:one\n]"},
    TreeCase{"cat <<A <<B\na\nA\nb\nB\n", "[cat 0<<E:a\n 0<<E:b\n]"},
    TreeCase{"cat <<E; echo after\nbody\nE\n", "(seq [cat 0<<E:body\n] [echo after])"},
    TreeCase{"cat <<E\nEE\n E\nE\n", "[cat 0<<E:EE\n E\n]"},
    // a delimiter on the last line without a newline does not end the body
    TreeCase{"cat <<E\nbody\nE", "[cat 0<<E:body\nE]"},
    TreeCase{"cat <<E\n\"q\" 'x' \\$y\nE\n", "[cat 0<<E:\"q\" 'x' $y\n]"}));

// Substitutions as the parser encodes them.
INSTANTIATE_TEST_SUITE_P(Substitutions, ShellParserTree, testing::Values(
    TreeCase{"echo $10 ${10} $1x\n", "[echo ${10} ${10} ${1}x]"},
    TreeCase{"echo ${#} ${#x} $# ${x:-a} ${x-a} ${x:=b} ${x?c} ${x:+d}\n",
             "[echo ${#} ${#x} ${#} ${x:-a} ${x-a} ${x:=b} ${x?c} ${x:+d}]"},
    TreeCase{"echo ${x%a} ${x%%a} ${x#a} ${x##a}\n", "[echo ${x%a} ${x%%a} ${x#a} ${x##a}]"},
    TreeCase{"echo \"$x\" '$x' $ \"$\"\n", "[echo \"${q:x}\" \"$x\" $ \"$\"]"},
    TreeCase{"echo ${x:-${y:-z}}\n", "[echo ${x:-${y:-z}}]"},
    TreeCase{"echo $(a | b) `c`\n", "[echo $((pipe [a] [b])) $([c])]"},
    TreeCase{"echo \"$(a)\" $( )\n", "[echo \"$q([a])\" $(-)]"},
    TreeCase{"echo `echo \\`x\\``\n", "[echo $([echo $([x])])]"},
    // an unterminated quote inside backquotes ends with the backquoted text
    TreeCase{"echo `echo 'a`\n", "[echo $([echo \"a])]"},
    TreeCase{"echo $((1+2)) \"$((3))\"\n", "[echo $((1+2)) \"$q((3))\"]"},
    TreeCase{"echo $((1+$((2)))) $(((3)))\n", "[echo $((1+(2))) $(((3)))]"},
    TreeCase{"echo $(cat <<E\nin\nE\n)\n", "[echo $([cat 0<<E:in\n])]"},
    TreeCase{"echo $(case x in x) y;; esac)\n", "[echo $((case x (x [y])))]"},
    // a "))" inside a ${...} begun within the arithmetic is that word's text, not the end
    TreeCase{"echo $(( ${u-(2)} )) $((1+${u-2))})) $((${x+$((1))}))\n",
             "[echo $(( ${q:u-(2)} )) $((1+${q:u-2))})) $((${q:x+(1)}))]"},
    // and a "}" inside arithmetic closes only a ${...} begun within it
    TreeCase{"echo ${u-$((1}))} ${u-$(( ${x} ))}\n", "[echo ${u-$((1}))} ${u-$(( ${q:x} ))}]"}));

TEST(ShellParserWords, EncodedBytes)
{
    struct {
        const char *input;
        const char *bytes;
    } cases[] = {
        {"a\\*b", "a<E>*b"},
        {"\"a*b\"", "<Q>a<E>*b<Q>"},
        {"'a*\\'", "<Q>a<E>*<E>\\<Q>"},
        {"\"\\a\\$\\\\\"", "<Q><E>\\a$<E>\\<Q>"},
        {"$x${y:-z}", "<V>{1}x=<V>{12}y=z<EV>"},
        {"\"${y#z}\"", "<Q><V>{88}y=z<EV><Q>"},
        {"$((1))\"$((2))\"", "<A> 1<EA><Q><A>\"2<EA><Q>"},
        {"$(a)\"$(b)\"", "<B><Q><BQ><Q>"},
        {"${#x}", "<V>{a}x=<EV>"},
        {"x\x81y\x88", "x<E><E>y<E><Q>"},
    };
    for (const auto &c : cases) {
        init_shell_once();
        ArenaScope scope;
        std::string text = std::string("echo ") + c.input + "\n";
        input_from_string(text.c_str());
        Node *n = parse_command(false);
        pop_input();
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n->kind, N_SIMPLE) << c.input;
        WordNode *w = static_cast<SimpleNode *>(n)->words->next;
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(encoded(w->text), c.bytes) << c.input;
    }
}

struct ErrorCase {
    const char *input;
    const char *message;   // after "sh: script: line N: "
    int line;
};

std::ostream &operator<<(std::ostream &os, const ErrorCase &c)
{
    return os << c.input;
}

class ShellParserError : public testing::TestWithParam<ErrorCase> {};

TEST_P(ShellParserError, ReportsMessageAndLine)
{
    ParseResult r = parse_all(GetParam().input);
    std::string expected = "sh: script: line " + std::to_string(GetParam().line) +
                           ": syntax error: " + GetParam().message + "\n";
    EXPECT_EQ(r.error, expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, ShellParserError, testing::Values(
    ErrorCase{"fi\n", "\"fi\" unexpected", 1},
    ErrorCase{"a;;\n", "\";;\" unexpected", 1},
    ErrorCase{"a; fi\n", "\"fi\" unexpected", 1},
    ErrorCase{"a & }\n", "\"}\" unexpected", 1},
    ErrorCase{"echo a\n)\n", "\")\" unexpected", 2},
    ErrorCase{"! ! true\n", "\"!\" unexpected", 1},
    ErrorCase{"if a; fi\n", "\"fi\" unexpected (expecting \"then\")", 1},
    ErrorCase{"if a; then b\n", "end of file unexpected (expecting \"fi\")", 2},
    ErrorCase{"while a; b; done\n", "\"done\" unexpected (expecting \"do\")", 1},
    ErrorCase{"for i in a b do\n", "end of file unexpected (expecting \"do\")", 2},
    ErrorCase{"for 1 in a; do b; done\n", "Bad for loop variable", 1},
    ErrorCase{"for \"i\" in a; do b; done\n", "Bad for loop variable", 1},
    ErrorCase{"case x in a) b;; c) d; e) f;; esac\n", "\")\" unexpected (expecting \";;\")", 1},
    ErrorCase{"case x\nfoo\n", "word unexpected (expecting \"in\")", 2},
    ErrorCase{"(a\n", "end of file unexpected (expecting \")\")", 2},
    ErrorCase{"{ a\n", "end of file unexpected (expecting \"}\")", 2},
    ErrorCase{"echo $(a\n", "end of file unexpected (expecting \")\")", 2},
    ErrorCase{"a &&\n", "end of file unexpected", 2},
    ErrorCase{"a | ;\n", "\";\" unexpected", 1},
    ErrorCase{"echo >\n", "newline unexpected", 1},
    // the line where the word started
    ErrorCase{"echo 'abc\nd\n", "Unterminated quoted string", 1},
    ErrorCase{"\necho \"abc\n", "Unterminated quoted string", 2},
    ErrorCase{"echo $((1+2)\n", "Missing '))'", 1},
    ErrorCase{"echo $((1 ${u+x)) $:}\n", "Missing '))'", 1},
    ErrorCase{"echo ${e:=$((}))\n", "Missing '}'", 1},
    ErrorCase{"echo ${x:-a", "Missing '}'", 1},
    ErrorCase{"echo ${x\n", "Bad substitution", 1},
    ErrorCase{"echo ${x:-a\nb}\n", "Missing '}'", 1},
    ErrorCase{"echo ${x:#y}\n", "Bad substitution", 1},
    ErrorCase{"echo ${}\n", "Bad substitution", 1},
    ErrorCase{"echo ${x!}\n", "Bad substitution", 1},
    ErrorCase{"echo `echo a\n", "EOF in backquote substitution", 2},
    ErrorCase{"cat <<$x\nb\n", "Illegal eof marker for << redirection", 1},
    ErrorCase{"cat <<EOF$(x)\nb\n", "Illegal eof marker for << redirection", 1},
    ErrorCase{"set() { a; }\n", "Bad function name", 1},
    ErrorCase{"1f() { a; }\n", "Bad function name", 1},
    ErrorCase{"f(x) y\n", "word unexpected (expecting \")\")", 1},
    ErrorCase{"a\nb\n\nif\n", "end of file unexpected", 5}));

TEST(ShellParserErrors, OverLongHereDocDelimiter)
{
    std::string d(80, 'D');
    ParseResult r = parse_all("cat <<" + d + "\nx\n" + d + "\n");
    EXPECT_EQ(r.error, "sh: script: line 1: syntax error: Illegal eof marker for << redirection\n");
    std::string ok(79, 'D');
    r = parse_all("cat <<" + ok + "\nx\n" + ok + "\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.trees.at(0), "[cat 0<<E:x\n]");
}

// Nesting far beyond any real script is an error, not a stack overflow.
TEST(ShellParserErrors, DeepNestingIsAnError)
{
    const char *shapes[][2] = {{"(", ")"}, {"{ ", "; }"}, {"if a; then ", "; fi"},
                               {"$(", ")"}, {"${x:-", "}"}, {"! { ", "; }"}, {"f() ", ""}};
    for (auto &s : shapes) {
        std::string text;
        for (int i = 0; i < 100000; i++)
            text += s[0];
        text += "a";
        for (int i = 0; i < 100000; i++)
            text += s[1];
        text += "\n";
        ParseResult r = parse_all(text);
        EXPECT_NE(r.error.find("syntax error: nesting too deep"), std::string::npos)
            << s[0] << " gives " << r.error.substr(0, 200);
    }
    // a nesting real scripts use is fine
    std::string text;
    for (int i = 0; i < 100; i++)
        text += "( ";
    text += "a";
    for (int i = 0; i < 100; i++)
        text += " )";
    EXPECT_EQ(parse_all(text + "\n").error, "");
}

// A here-document left pending by a syntax error is not read into the next command.
TEST(ShellParserErrors, PendingHereDocDoesNotReachNextCommand)
{
    init_shell_once();
    ArenaScope scope;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "cat <<E )\n", 10), 10);
    std::string path = "/dev/fd/" + std::to_string(fds[0]);
    input_from_file(path.c_str(), INPUT_PUSH);
    int code;
    capture_stderr([](void *) { parse_command(false); }, nullptr, &code);
    EXPECT_EQ(code, EXC_ERROR);
    discard_input_line();
    parser_reset_after_error();
    state.hold_count = 0;
    ASSERT_EQ(write(fds[1], "echo next\nE\n", 12), 12);
    close(fds[1]);
    Node *n = parse_command(false);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n, PARSE_EOF);
    EXPECT_EQ(tree_text(n), "[echo next]");
    pop_input();
    close(fds[0]);
}

TEST(ShellParserAliases, Expansion)
{
    init_shell_once();
    alias_set("ll", "ls -l ");
    alias_set("la", "ls -a");
    alias_set("nothing", "");
    alias_set("loop", "loop again");
    alias_set("dir", "/tmp");
    alias_set("kw", "if");
    struct {
        const char *input;
        const char *tree;
    } cases[] = {
        {"ll dir\n", "[ls -l /tmp]"},        // trailing blank: the next word is looked up too
        {"la dir\n", "[ls -a dir]"},
        {"nothing echo\n", "[echo]"},          // an empty value makes the word disappear
        {"loop\n", "[loop again]"},           // an alias is not expanded inside itself
        {"echo ll\n", "[echo ll]"},           // only in command position
        {"\"ll\"\n", "[\"ll\"]"},
        {"x=1 la\n", "[x=1 ls -a]"},
        {"kw true; then a; fi\n", "(if [true] [a] -)"},
        {"la;la\n", "(seq [ls -a] [ls -a])"},
    };
    for (const auto &c : cases) {
        ParseResult r = parse_all(c.input);
        EXPECT_EQ(r.error, "") << c.input;
        EXPECT_EQ(r.trees.size() == 1 ? r.trees[0] : "?", c.tree) << c.input;
    }
    alias_remove_all();
    EXPECT_EQ(alias_lookup("ll"), nullptr);
}

TEST(ShellParserInput, StickyEndAndAliasEnd)
{
    init_shell_once();
    input_from_string("ab");
    EXPECT_EQ(next_char(), 'a');
    EXPECT_EQ(next_char(), 'b');
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(next_char(), END_OF_INPUT);
    unget_char();
    EXPECT_EQ(next_char(), END_OF_INPUT);
    // an alias text ends with END_OF_ALIAS unless its last byte is a blank
    alias_set("q", "xy");
    push_alias_text(alias_lookup("q")->value, alias_lookup("q"));
    EXPECT_TRUE(alias_lookup("q")->flags & ALIAS_IN_USE);
    EXPECT_EQ(next_char(), 'x');
    EXPECT_EQ(next_char(), 'y');
    EXPECT_EQ(next_char(), END_OF_ALIAS);
    unget_char();
    EXPECT_EQ(next_char(), END_OF_ALIAS);
    EXPECT_EQ(next_char(), END_OF_INPUT);   // back in the (ended) string
    EXPECT_FALSE(alias_lookup("q")->flags & ALIAS_IN_USE);
    // a byte stepped back over comes after a text pushed meanwhile
    pop_input();
    input_from_string("12");
    EXPECT_EQ(next_char(), '1');
    unget_char();
    push_alias_text(alias_lookup("q")->value, alias_lookup("q"));
    EXPECT_EQ(next_char(), 'x');
    EXPECT_EQ(next_char(), 'y');
    EXPECT_EQ(next_char(), END_OF_ALIAS);
    EXPECT_EQ(next_char(), '1');
    EXPECT_EQ(next_char(), '2');
    pop_input();
    // removing an alias in use waits until its text is read
    push_alias_text(alias_lookup("q")->value, alias_lookup("q"));
    EXPECT_EQ(alias_remove("q"), 0);
    EXPECT_EQ(alias_lookup("q"), nullptr);
    pop_all_inputs();
    alias_set("q", "again");
    EXPECT_STREQ(alias_lookup("q")->value, "again");
    alias_remove_all();
}

TEST(ShellParserTokens, DisplayNames)
{
    EXPECT_STREQ(token_display_name(T_EOF), "end of file");
    EXPECT_STREQ(token_display_name(T_WORD), "word");
    EXPECT_STREQ(token_display_name(T_DSEMI), "\";;\"");
    EXPECT_STREQ(token_display_name(T_RBRACE), "\"}\"");
}

TEST(ShellParserInput, LineNumbersAcrossCommands)
{
    ParseResult r = parse_all("a\n\\\nb\n'x\ny'\nif\n");
    EXPECT_EQ(r.error, "sh: script: line 7: syntax error: end of file unexpected\n");
}

class ShellParserSyntaxError : public testing::TestWithParam<ErrorCase> {};

TEST_P(ShellParserSyntaxError, ReportsMessageAndLine)
{
    ParseResult r = parse_all(GetParam().input);
    EXPECT_EQ(r.error, "sh: script: line " + std::to_string(GetParam().line) +
                           ": syntax error: " + GetParam().message + "\n");
}

// Old-style command substitutions: lines inside the backquotes count from the line where they
// open, and lines after them go on from the closing one.
INSTANTIATE_TEST_SUITE_P(Backquotes, ShellParserSyntaxError, testing::Values(
    ErrorCase{"x=`echo a\necho b`\nfi\n", "\"fi\" unexpected", 3},
    ErrorCase{"echo a\nx=`\n(`\n", "end of file unexpected", 3}));

// A closing word the backquoted list leaves over is an error rather than silently dropped.
INSTANTIATE_TEST_SUITE_P(BackquoteLeftOver, ShellParserSyntaxError, testing::Values(
    ErrorCase{"x=`\nfi`\n", "\"fi\" unexpected", 2},
    ErrorCase{"echo `fi`; echo x\n", "\"fi\" unexpected", 1},
    ErrorCase{"echo `a )`\n", "\")\" unexpected", 1},
    ErrorCase{"echo `echo \\`done\\``\n", "\"done\" unexpected", 1}));

// The encoded bytes of one word, read as the argument of echo.
std::string encoded_word(const char *word)
{
    init_shell_once();
    ArenaScope scope;
    std::string text = std::string("echo ") + word + "\n";
    input_from_string(text.c_str());
    Node *n = parse_command(false);
    pop_input();
    if (!n || n == PARSE_EOF || n->kind != N_SIMPLE)
        return "?";
    WordNode *w = static_cast<SimpleNode *>(n)->words->next;
    return w ? encoded(w->text) : "?";
}

// A colon followed at once by the closing brace is the plain form, as inside double quotes.
TEST(ShellParserWords, ColonThenBrace)
{
    EXPECT_EQ(encoded_word("${x:}"), "<V>{1}x=");
    EXPECT_EQ(encoded_word("\"${x:}\""), "<Q><V>{81}x=<Q>");
    EXPECT_EQ(parse_all("echo ${x:}y\n").trees.at(0), "[echo ${x}y]");
}

// A quoted empty delimiter is a delimiter: the first empty line ends the body.
TEST(ShellParserHereDoc, EmptyDelimiter)
{
    ParseResult r = parse_all("cat <<''\na $x\n\necho after\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.trees, (std::vector<std::string>{"[cat 0<<L:a $x\n]", "[echo after]"}));
    r = parse_all("cat <<-\"\"\nb\n\t\t\nc\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.trees, (std::vector<std::string>{"[cat 0<<L:b\n]", "[c]"}));
    // the lines after the body are counted
    r = parse_all("cat <<''\nb\n\nfi\n");
    EXPECT_EQ(r.error, "sh: script: line 4: syntax error: \"fi\" unexpected\n");
}


// A here-document body ends at its delimiter line even inside an open substitution; the body
// must still be a complete encoded word, or the expander runs off its end.
TEST(ShellParserHereDoc, OpenArithmeticAtTheDelimiter)
{
    struct BodyCase {
        const char *text;
        const char *error;
        int line;
    } cases[] = {
        {"cat <<E\n$((1+\nE\necho after\n", "Missing '))'", 1},
        {"cat <<E\na $((2*(3\nE\n", "Missing '))'", 1},
        {"cat <<-E\n\t$((1\n\tE\n", "Missing '))'", 1},
        {"cat <<E\n${x\nE\n", "Bad substitution", 1},
        {"cat <<E\n${x:-a\nE\n", "Missing '}'", 4},
    };
    for (const BodyCase &c : cases) {
        SCOPED_TRACE(c.text);
        init_shell_once();
        ParseResult r = parse_all(c.text);
        EXPECT_EQ(r.error, "sh: script: line " + std::to_string(c.line) + ": syntax error: " +
                               c.error + "\n");
        reset_after_error();
    }
}

// A backslash-newline is removed wherever it stands outside single quotes, also inside an
// operator and between the parts of a parameter expansion; the lines still count.
TEST(ShellParserLineContinuation, InsideOperatorsAndSubstitutions)
{
    const Case cases[] = {
        {{"sh", "-c", "x=v; echo $\\\nx"}, "", "v\n", "", 0},
        {{"sh", "-c", "x=v; echo ${\\\nx} ${x\\\n} ${#\\\nx}"}, "", "v v 1\n", "", 0},
        {{"sh", "-c", "echo ${x:\\\n-b} ${x\\\n\\\n-c}"}, "", "b c\n", "", 0},
        {{"sh", "-c", "x=abc; echo ${x%\\\nc} ${x#\\\n#a}"}, "", "ab bc\n", "", 0},
        {{"sh", "-c", "echo $(\\\n(1+2)) $\\\n((3))"}, "", "3 3\n", "", 0},
        {{"sh", "-c", "true &\\\n& echo and; false |\\\n| echo or"}, "", "and\nor\n", "", 0},
        {{"sh", "-c", "case a in a) echo c;\\\n; esac"}, "", "c\n", "", 0},
        {{"sh", "-c", "echo $\\x $ \\\na"}, "", "$x $ a\n", "", 0},
    };
    for (const Case &c : cases)
        testing_support::expect_case(c);

    struct Script {
        const char *text;
        const char *out;
        int line;
    } scripts[] = {
        {"x=v; echo ${x\\\n}\nfi\n", "v\n", 3},
        {"true &\\\n\\\n&\nfi\n", "", 4},
        {"echo ${x:\\\n\\\n-b}\nfi\n", "b\n", 4},
    };
    // the pair begins a fresh read of the file (reads are 4,095 bytes)
    {
        TempDir dir;
        dir.write("s.sh", "#" + std::string(4087, 'x') + "\ntrue &\\\n& echo ok\n");
        RunResult r = testing_support::run_quillon({"sh", dir / "s.sh"});
        EXPECT_EQ(r.out, "ok\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    for (const Script &c : scripts) {
        TempDir dir;
        dir.write("s.sh", c.text);
        RunResult r = testing_support::run_quillon({"sh", dir / "s.sh"});
        EXPECT_EQ(r.out, c.out) << c.text;
        EXPECT_EQ(r.err, dir / "s.sh" + ": line " + std::to_string(c.line) +
                             ": syntax error: \"fi\" unexpected\n")
            << c.text;
        EXPECT_EQ(r.status, 2) << c.text;
    }
}

}  // namespace
