/*
 * Turns parsed commands and marker-encoded words into compact text that tests can compare, and
 * runs the shell's parser on a string with its messages captured. Words and trees print each
 * other: a command substitution inside a word prints its tree, and a tree prints its words.
 * Parsing works on global shell state that is set up once, and each tree becomes text before the
 * arena scope around the parse ends. After a parse error, the line is noted first and the leftover
 * state is then cleared, so the next parse can start.
 */
#include "tree_text.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace shell;

namespace shell_test {

namespace {

// The colon matters only to the first four operators; the trim operators ignore it. Types without
// an operator, such as SUB_LENGTH, give an empty string.
const char *sub_op(int type, bool colon)
{
    switch (type) {
    case SUB_DEFAULT: return colon ? ":-" : "-";
    case SUB_ALTERNATE: return colon ? ":+" : "+";
    case SUB_ERROR: return colon ? ":?" : "?";
    case SUB_ASSIGN: return colon ? ":=" : "=";
    case SUB_TRIM_RIGHT: return "%";
    case SUB_TRIM_RIGHT_MAX: return "%%";
    case SUB_TRIM_LEFT: return "#";
    case SUB_TRIM_LEFT_MAX: return "##";
    default: return "";
    }
}

// Every redirection starts with its own space, so callers add none before the result. The
// descriptor is always written out, so output to f on descriptor 1 gives " 1>f".
std::string redirs_text(const RedirNode *r)
{
    std::string s;
    for (; r; r = r->next) {
        s += ' ';
        s += std::to_string(r->fd);
        switch (r->kind) {
        case N_REDIR_OUTPUT: s += ">"; break;
        case N_REDIR_CLOBBER: s += ">|"; break;
        case N_REDIR_INPUT: s += "<"; break;
        case N_REDIR_READ_WRITE: s += "<>"; break;
        case N_REDIR_APPEND: s += ">>"; break;
        case N_DUP_OUTPUT: s += ">&"; break;
        case N_DUP_INPUT: s += "<&"; break;
        case N_HEREDOC_LITERAL: s += "<<L:"; break;
        case N_HEREDOC_EXPAND: s += "<<E:"; break;
        default: s += "?"; break;
        }
        if (r->kind == N_DUP_OUTPUT || r->kind == N_DUP_INPUT) {
            // A target word takes precedence over the number. Without one, a negative source_fd
            // prints as "-", as in "2>&-", and any other value prints as the descriptor, as in
            // "2>&1".
            if (r->target)
                s += word_text(r->target);
            else
                s += r->source_fd < 0 ? "-" : std::to_string(r->source_fd);
        } else if (r->kind == N_HEREDOC_LITERAL && r->target) {
            s += r->target->text;   // a literal body is stored as read, not encoded
        } else if (r->target) {
            s += word_text(r->target);
        }
    }
    return s;
}

std::string words_text(const WordNode *w)
{
    std::string s;
    for (; w; w = w->next) {
        if (!s.empty())
            s += ' ';
        s += word_text(w);
    }
    return s;
}

}  // namespace

std::string word_text(const WordNode *w)
{
    std::string s;
    // The word's text holds only a marker for each command substitution; the trees are in this
    // list in the same order. The cursor therefore moves on once per MARK_BACKQ.
    const NodeList *subst = w->substs;
    for (const char *p = w->text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case MARK_ESCAPE:
            s += '\\';
            // A marker at the very end of the text has no character to escape, and stepping over
            // the terminator would run the loop out of bounds.
            if (p[1])
                s += *++p;
            break;
        case MARK_QUOTE:
            s += '"';
            break;
        case MARK_VAR: {
            int t = static_cast<unsigned char>(*++p);
            // The layout is the marker, a type byte, the name and then '='. The '=' has to be
            // present, since the result is used unchecked. Leaving p on it lets the loop's own
            // step move to the operand.
            const char *eq = strchr(p + 1, '=');
            s += (t & SUB_QUOTED) ? "${q:" : "${";
            if ((t & SUB_TYPE_MASK) == SUB_LENGTH)
                s += '#';
            s.append(p + 1, eq);
            p = eq;
            // A plain substitution is complete here and gives "${x}". The other types get their
            // brace from MARK_ENDVAR after the operand has been copied, so x with default y builds
            // up as "${x", ":-", "y", "}".
            if ((t & SUB_TYPE_MASK) == SUB_NORMAL)
                s += '}';
            else
                s += sub_op(t & SUB_TYPE_MASK, t & SUB_COLON);
            break;
        }
        case MARK_ENDVAR:
            s += '}';
            break;
        case MARK_BACKQ:
        // The low bit of this marker selects the "$q(" form, so both values need a case.
        case MARK_BACKQ | 1:
            s += c == MARK_BACKQ ? "$(" : "$q(";
            if (subst) {
                s += tree_text(subst->node);
                subst = subst->next;
            }
            s += ')';
            break;
        case MARK_ARITH:
            // The byte after the marker is a quoting flag, not part of the expression, so it is
            // consumed here and shows only as the q.
            s += p[1] == '"' ? "$q((" : "$((";
            if (p[1])
                p++;
            break;
        case MARK_ENDARITH:
            s += "))";
            break;
        default:
            s += static_cast<char>(c);
        }
    }
    return s;
}

std::string tree_text(const Node *n)
{
    // A null child still prints something, which keeps positions fixed: an if without an else
    // reads "(if C T -)".
    if (!n)
        return "-";
    switch (n->kind) {
    case N_SIMPLE: {
        auto *c = static_cast<const SimpleNode *>(n);
        std::string s = "[";
        s += words_text(c->assigns);
        std::string w = words_text(c->words);
        if (!w.empty() && s.size() > 1)
            s += ' ';
        s += w;
        std::string r = redirs_text(c->redirs);
        // With no assignments or words before it, the first redirection loses its leading space,
        // giving "[2>f]" rather than "[ 2>f]".
        if (s.size() == 1 && !r.empty())
            r.erase(0, 1);
        return s + r + "]";
    }
    case N_PIPELINE: {
        auto *p = static_cast<const PipelineNode *>(n);
        std::string s = p->background ? "(pipe&" : "(pipe";
        for (const NodeList *m = p->members; m; m = m->next) {
            s += " ";
            s += tree_text(m->node);
        }
        return s + ")";
    }
    case N_REDIRECTED:
    case N_BACKGROUND:
    case N_SUBSHELL: {
        auto *r = static_cast<const RedirectedNode *>(n);
        const char *name = n->kind == N_REDIRECTED ? "(redir " : n->kind == N_BACKGROUND ? "(bg " : "(sub ";
        return std::string(name) + tree_text(r->body) + redirs_text(r->redirs) + ")";
    }
    case N_AND:
    case N_OR:
    case N_SEQUENCE:
    case N_WHILE:
    case N_UNTIL: {
        auto *b = static_cast<const BinaryNode *>(n);
        const char *name = n->kind == N_AND ? "(and " : n->kind == N_OR ? "(or " :
                           n->kind == N_SEQUENCE ? "(seq " : n->kind == N_WHILE ? "(while " : "(until ";
        return std::string(name) + tree_text(b->left) + " " + tree_text(b->right) + ")";
    }
    case N_IF: {
        auto *i = static_cast<const IfNode *>(n);
        return std::string("(if ") + tree_text(i->cond) + " " + tree_text(i->then_part) + " " +
               tree_text(i->else_part) + ")";
    }
    case N_FOR: {
        auto *f = static_cast<const ForNode *>(n);
        return std::string("(for ") + f->var + " [" + words_text(f->words) + "] " +
               tree_text(f->body) + ")";
    }
    case N_CASE: {
        auto *c = static_cast<const CaseNode *>(n);
        std::string s = std::string("(case ") + word_text(c->subject);
        // Each item prints its patterns joined by '|' and then its body, as in "(case x (a|b
        // [cmd]))".
        for (const CaseItemNode *i = c->items; i; i = i->next) {
            std::string pats;
            for (const WordNode *p = i->patterns; p; p = p->next)
            {
                if (!pats.empty())
                    pats += '|';
                pats += word_text(p);
            }
            s += " (";
            s += pats;
            s += " ";
            s += tree_text(i->body);
            s += ")";
        }
        return s + ")";
    }
    case N_FUNCTION_DEF: {
        auto *f = static_cast<const FunctionNode *>(n);
        return std::string("(fn ") + f->name + " " + tree_text(f->body) + ")";
    }
    case N_NOT:
        return std::string("(not ") + tree_text(static_cast<const NotNode *>(n)->command) + ")";
    default:
        return std::string("(?") + std::to_string(n->kind) + ")";
    }
}

std::string encoded(const char *text)
{
    // The table is indexed by the marker byte minus 0x81, so its order must follow the marker
    // values.
    static const char *names[] = {"<E>", "<V>", "<EV>", "<B>", "<BQ>", "<A>", "<EA>", "<Q>"};
    std::string s;
    for (const char *p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x81 && c <= 0x88) {
            s += names[c - 0x81];
            // The type byte is consumed with its marker and shown in hex. Left to the loop, it
            // could be taken for a marker or an ordinary character.
            if (c == MARK_VAR && p[1]) {
                char buf[8];
                snprintf(buf, sizeof buf, "{%x}", static_cast<unsigned char>(*++p));
                s += buf;
            }
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

void init_shell_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // The array is static because the variable imported from it uses this text in place and
    // outlives the call.
    static char env_text[] = "QTEST_FROM_ENV=kept";
    static char *env[] = {env_text, nullptr};
    state.arg0 = "sh";
    state.cwd = sh_strdup("");
    state.physical_cwd = sh_strdup("");
    arena_init();
    for (unsigned char &o : option_values)
        o = 0;
    init_variables(env);
}

void reset_after_error()
{
    skip_state = 0;
    discard_input_line();
    pop_all_inputs();
    parser_reset_after_error();
    state.hold_count = 0;
    state.interrupt_pending = 0;
}

std::string capture_stderr(void (*fn)(void *), void *arg, int *code)
{
    // Text already buffered must reach the real standard error before descriptor 2 is switched, or
    // it would count as output of fn.
    fflush(stderr);
    char path[] = "/tmp/shell-test-XXXXXX";
    int tmp = mkstemp(path);
    // The open descriptor keeps the unlinked file usable, and its space is released once the last
    // descriptor closes.
    unlink(path);
    int saved = dup(2);
    dup2(tmp, 2);
    *code = -1;
    try {
        fn(arg);
    } catch (const ShellException &e) {
        *code = e.code;
    }
    dup2(saved, 2);
    close(saved);
    std::string out;
    // Descriptor 2 was a duplicate of tmp and shared its offset, which now stands after the
    // written text. Without the seek the read would find nothing.
    lseek(tmp, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(tmp, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(tmp);
    return out;
}

namespace {
struct ParseJob {
    const std::string *text;
    ParseResult *result;
};
void parse_job(void *arg)
{
    auto *job = static_cast<ParseJob *>(arg);
    input_from_string(job->text->c_str());
    for (;;) {
        Node *n = parse_command(false);
        if (n == PARSE_EOF)
            break;
        job->result->trees.push_back(n ? tree_text(n) : "");
    }
    // Reached only when parsing ends normally. After a thrown error, reset_after_error() removes
    // the input instead.
    pop_input();
}
}  // namespace

ParseResult parse_all(const std::string &text)
{
    init_shell_once();
    ParseResult r;
    ParseJob job{&text, &r};
    ArenaScope scope;
    const char *saved_name = state.command_name;
    state.command_name = "script";
    int code;
    r.error = capture_stderr(parse_job, &job, &code);
    state.command_name = saved_name;
    // The code stays -1 unless a ShellException was caught. Trees parsed before the error remain
    // in the result.
    if (code >= 0) {
        r.line = parser_start_line();
        reset_after_error();
    }
    return r;
}

}  // namespace shell_test
