// Command texts rendered back from trees, for job listings.
#include "shell/jobs.h"

#include "shell/core.h"

#include <cstring>
#include <string>

namespace shell {

namespace {

// Walks a command tree and appends shell-like text for it to one growing string, which
// command_text then copies out for the caller. node() recurses through the compound commands and
// hands words to word() and redirections to redir(), so text appears in the order the tree is
// visited. The result is a description, not a faithful script: function bodies, here-documents and
// command substitutions shrink to "..." placeholders. Nothing resets the string, so one object
// serves one rendering.
class Renderer {
public:
    std::string out;

    // A null node adds nothing, so absent parts of a tree need no check by the caller, and a kind
    // without a case is passed over the same way.
    void node(Node *n)
    {
        if (!n)
            return;
        switch (n->kind) {
        case N_PIPELINE: {
            bool first = true;
            for (NodeList *m = static_cast<PipelineNode *>(n)->members; m; m = m->next) {
                if (!first)
                    out += " | ";
                node(m->node);
                first = false;
            }
            break;
        }
        case N_SEQUENCE:
        case N_AND:
        case N_OR: {
            auto *b = static_cast<BinaryNode *>(n);
            node(b->left);
            out += n->kind == N_SEQUENCE ? "; " : n->kind == N_AND ? " && " : " || ";
            node(b->right);
            break;
        }
        // Only the body is shown: the redirections attached to a compound command, or the fact
        // that it runs in the background, leave no trace in the text.
        case N_REDIRECTED:
        case N_BACKGROUND:
            node(static_cast<RedirectedNode *>(n)->body);
            break;
        case N_NOT:
            out += "!";
            node(static_cast<NotNode *>(n)->command);
            break;
        case N_IF: {
            auto *i = static_cast<IfNode *>(n);
            out += "if ";
            node(i->cond);
            out += "; then ";
            node(i->then_part);
            // An else part that is itself an if is written nested, as in "if a; then x; else if b;
            // then y; fi; fi".
            if (i->else_part) {
                out += "; else ";
                node(i->else_part);
            }
            out += "; fi";
            break;
        }
        case N_SUBSHELL:
            out += "(";
            node(static_cast<RedirectedNode *>(n)->body);
            out += ")";
            break;
        case N_WHILE:
        case N_UNTIL: {
            auto *b = static_cast<BinaryNode *>(n);
            out += n->kind == N_WHILE ? "while " : "until ";
            node(b->left);
            out += "; do ";
            node(b->right);
            out += "; done";
            break;
        }
        case N_FOR: {
            auto *f = static_cast<ForNode *>(n);
            out += "for ";
            out += f->var;
            out += " in";
            for (WordNode *w = f->words; w; w = w->next) {
                out += ' ';
                word(w->text);
            }
            out += "; do ";
            node(f->body);
            out += "; done";
            break;
        }
        case N_FUNCTION_DEF:
            out += static_cast<FunctionNode *>(n)->name;
            out += "() { ... }";
            break;
        case N_SIMPLE: {
            auto *s = static_cast<SimpleNode *>(n);
            bool first = true;
            for (WordNode *w = s->words; w; w = w->next) {
                if (!first)
                    out += ' ';
                word(w->text);
                first = false;
            }
            // Redirections follow all the words, wherever they were typed. With words echo and hi
            // and output of descriptor 1 to f this gives "echo hi 1>f".
            for (RedirNode *r = s->redirs; r; r = r->next) {
                out += ' ';
                redir(r);
            }
            break;
        }
        case N_CASE: {
            auto *c = static_cast<CaseNode *>(n);
            out += "case ";
            word(c->subject->text);
            out += " in ";
            // Every item ends in ";; ", so esac needs no separator of its own: "case x in a) ls;;
            // esac".
            for (CaseItemNode *i = c->items; i; i = i->next) {
                if (i->patterns)
                    word(i->patterns->text);
                out += ") ";
                node(i->body);
                out += ";; ";
            }
            out += "esac";
            break;
        }
        default:
            break;
        }
    }

    void redir(RedirNode *r)
    {
        out += static_cast<char>('0' + r->fd);
        switch (r->kind) {
        case N_HEREDOC_LITERAL:
        case N_HEREDOC_EXPAND:
            // The descriptor was written before the kind was known; a here-document shows none, so
            // it is taken off again.
            out.pop_back();
            out += "<<...";
            return;
        case N_DUP_OUTPUT:
        case N_DUP_INPUT:
            out += r->kind == N_DUP_OUTPUT ? ">&" : "<&";
            // A target word wins over source_fd, and a negative source_fd means close: fd 2 with
            // source_fd 1 gives "2>&1", with -1 it gives "2>&-".
            if (r->target)
                word(r->target->text);
            else if (r->source_fd < 0)
                out += '-';
            else
                out += static_cast<char>('0' + r->source_fd);
            return;
        case N_REDIR_OUTPUT: out += ">"; break;
        case N_REDIR_CLOBBER: out += ">|"; break;
        case N_REDIR_APPEND: out += ">>"; break;
        case N_REDIR_INPUT: out += "<"; break;
        case N_REDIR_READ_WRITE: out += "<>"; break;
        default: break;
        }
        if (r->target)
            word(r->target->text);
    }

    // The word's text with its marks decoded back into shell syntax.
    void word(const char *p)
    {
        // Indexed by the substitution type taken from the byte after MARK_VAR, so the order must
        // follow those type values.
        static const char *const operators[] = {"", "}", "-", "+", "?", "=", "%", "%%", "#", "##", ""};
        bool quoted = false;
        int dq_opened[64] = {};
        int depth = 0;
        for (; *p; p++) {
            // Plain char may be signed; the cast lets bytes above 127 compare equal to the marks.
            unsigned char c = static_cast<unsigned char>(*p);
            switch (c) {
            case MARK_ESCAPE:
                if (p[1])
                    out += *++p;
                continue;
            case MARK_QUOTE:
                quoted = !quoted;
                out += '"';
                continue;
            case MARK_VAR: {
                unsigned char sub = static_cast<unsigned char>(*++p);
                bool q = (sub & SUB_QUOTED) != 0;
                // A quote is added only where the substitution's own quoting differs from the text
                // around it. Inside quotes that same character closes them, and the one added
                // after the brace reopens them, so quoted itself stays unchanged.
                bool opened = q != quoted;
                if (opened)
                    out += '"';
                // Deeper levels are still counted, so that closing marks pair up, but their added
                // quotes are not remembered.
                if (depth < 64)
                    dq_opened[depth] = opened;
                depth++;
                out += "${";
                int type = sub & SUB_TYPE_MASK;
                if (type == SUB_LENGTH)
                    out += '#';
                // The name runs up to '=', which is not copied; the outer loop's own step moves
                // past it.
                for (p++; *p && *p != '='; p++)
                    out += *p;
                if (!*p)
                    return;
                // These types have no operand, so the brace and any added quote are closed here
                // rather than at MARK_ENDVAR.
                if (type == SUB_NORMAL || type == SUB_LENGTH) {
                    out += '}';
                    depth--;
                    if (depth < 64 && dq_opened[depth])
                        out += '"';
                    // the closing mark of a plain substitution follows at once
                    if (static_cast<unsigned char>(p[1]) == MARK_ENDVAR)
                        p++;
                    continue;
                }
                // Index 2 with the colon flag set writes ":-". The operand after it is rendered by
                // further turns of this loop until MARK_ENDVAR closes the brace.
                if (sub & SUB_COLON)
                    out += ':';
                if (type >= 0 && type < 11)
                    out += operators[type];
                continue;
            }
            case MARK_ENDVAR:
                out += '}';
                if (depth > 0) {
                    depth--;
                    if (depth < 64 && dq_opened[depth])
                        out += '"';
                }
                continue;
            case MARK_BACKQ:
                out += "$(...)";
                continue;
            // The mark with its low bit set stands for a quoted substitution, which needs quotes
            // of its own only when none are open.
            case MARK_BACKQ | 1:
                out += quoted ? "$(...)" : "\"$(...)\"";
                continue;
            case MARK_ARITH:
                out += "$((";
                if (p[1])
                    p++;   // the quoting byte that follows the mark
                continue;
            case MARK_ENDARITH:
                out += "))";
                continue;
            default:
                break;
            }
            if (c == '\'' || c == '\\' || c == '"' || c == '$')
                out += '\\';
            out += static_cast<char>(c);
        }
        // Closes quotes still open when the word ends, so they don't run into the text that
        // follows.
        if (quoted)
            out += '"';
    }
};

}  // namespace

// The caller owns the returned malloc'd string; a null tree gives an empty one, and running out of
// memory raises a shell error instead of returning null.
char *command_text(Node *n)
{
    Renderer r;
    r.node(n);
    return sh_strdup(r.out.c_str());
}

}  // namespace shell
