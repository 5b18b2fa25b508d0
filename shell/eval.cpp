// A small evaluator that runs what the parser and the expander produce until the full one
// (redirections, functions, jobs, traps and every builtin) takes over this file: lists, and-or
// lists, !, if, while, until, for, case, subshells, pipelines, simple commands with the
// builtins : true false exit set shift export readonly unset eval alias unalias, and programs
// found through PATH. Anything else says so and gives status 2.
#include "shell/shell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace shell {

int skip_state = 0;

namespace {

int loop_depth = 0;

int decode_status(int st)
{
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return 1;
}

int wait_child(pid_t pid)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR)
            return 127;
    }
    return decode_status(st);
}

pid_t fork_shell()
{
    flush_all();
    pid_t pid = fork();
    if (pid < 0)
        raise_error("cannot fork");
    if (pid == 0) {
        state.level++;
        free(state.traps[0]);
        state.traps[0] = nullptr;
    }
    return pid;
}

// A child never returns into its parent's code, whatever happens in it.
[[noreturn]] void run_in_child(Node *n, int flags)
{
    try {
        evaluate_tree(n, flags | EVAL_EXIT);
    } catch (const ShellException &e) {
        if (e.code == EXC_ERROR)
            state.exit_status = 2;
    }
    flush_all();
    _exit(state.exit_status & 0xFF);
}

[[noreturn]] void not_yet(const char *what)
{
    raise_error("cannot run %s yet", what);
}

// ---- builtins of the stand-in ----

long builtin_number(const char *s)
{
    long n = 0;
    if (!*s)
        raise_error("Illegal number: %s", s);
    for (const char *p = s; *p; p++) {
        if (*p < '0' || *p > '9' || n > 100000000)
            raise_error("Illegal number: %s", s);
        n = n * 10 + (*p - '0');
    }
    return n;
}

int builtin_true(int, char **) { return 0; }
int builtin_false(int, char **) { return 1; }

int builtin_exit(int argc, char **argv)
{
    if (argc > 1)
        state.exit_status = static_cast<int>(builtin_number(argv[1]));
    raise_exception(EXC_EXIT);
}

int builtin_set(int argc, char **argv)
{
    if (argc == 1) {
        show_variables("", 0, VAR_UNSET);
        return 0;
    }
    hold_interrupts();
    arg_cursor = argv + 1;
    apply_options(false);
    options_changed();
    if (*arg_cursor)
        set_positional(arg_cursor);
    release_interrupts();
    return 0;
}

int builtin_shift(int argc, char **argv)
{
    long n = argc > 1 ? builtin_number(argv[1]) : 1;
    if (n > positional.count)
        raise_error("can't shift that many");
    hold_interrupts();
    for (long i = 0; i < n; i++)
        if (positional.heap)
            free(positional.params[i]);
    positional.count -= static_cast<int>(n);
    memmove(positional.params, positional.params + n,
            sizeof(char *) * (static_cast<size_t>(positional.count) + 1));
    positional.optind = 1;
    positional.optoff = -1;
    release_interrupts();
    return 0;
}

int builtin_export(int, char **argv)
{
    unsigned flag = argv[0][0] == 'r' ? VAR_READONLY : VAR_EXPORT;
    reset_builtin_options(argv);
    bool list = false;
    while (int c = parse_builtin_option("p"))
        list = list || c == 'p';
    char **args = builtin_remaining_args();
    if (list || !*args) {
        show_variables(argv[0], flag, 0);
        return 0;
    }
    for (; *args; args++) {
        const char *eq = strchr(*args, '=');
        if (eq) {
            std::string name(*args, static_cast<size_t>(eq - *args));
            set_variable(name.c_str(), eq + 1, flag);
        } else if (Var *v = find_variable(*args)) {
            v->flags |= flag;
        } else {
            set_variable(*args, nullptr, flag);
        }
    }
    return 0;
}

int builtin_unset(int, char **argv)
{
    int status = 0;
    for (char **a = argv + 1; *a; a++) {
        if (strcmp(*a, "-v") == 0 || strcmp(*a, "-f") == 0)
            continue;
        if (unset_variable(*a) == 1)
            status = 1;
    }
    return status;
}

int builtin_eval(int argc, char **argv)
{
    if (argc < 2)
        return 0;
    std::string text;
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    run_command_string(text.c_str(), ~SKIP_ERREXIT);
    return state.exit_status;
}

void print_alias(AliasEntry *a)
{
    out_format("%s=%s\n", a->name, single_quoted_text(a->value).c_str());
}

int builtin_alias(int argc, char **argv)
{
    if (argc == 1) {
        alias_for_each(print_alias);
        return 0;
    }
    int status = 0;
    for (char **a = argv + 1; *a; a++) {
        const char *eq = strchr(*a, '=');
        if (eq && eq != *a) {
            std::string name(*a, static_cast<size_t>(eq - *a));
            alias_set(name.c_str(), eq + 1);
        } else if (AliasEntry *e = alias_lookup(*a)) {
            print_alias(e);
        } else {
            fflush(stdout);
            std::string msg = std::string("alias: ") + *a + " not found\n";
            write_all(2, msg.data(), msg.size());
            status = 1;
        }
    }
    return status;
}

int builtin_unalias(int, char **argv)
{
    if (argv[1] && strcmp(argv[1], "-a") == 0) {
        alias_remove_all();
        return 0;
    }
    int status = 0;
    for (char **a = argv + 1; *a; a++) {
        if (alias_remove(*a) != 0) {
            fflush(stdout);
            std::string msg = std::string("unalias: ") + *a + " not found\n";
            write_all(2, msg.data(), msg.size());
            status = 1;
        }
    }
    return status;
}

struct StandInBuiltin {
    const char *name;
    int (*entry)(int, char **);
};
constexpr StandInBuiltin stand_in_builtins[] = {
    {":", builtin_true}, {"alias", builtin_alias}, {"eval", builtin_eval},
    {"exit", builtin_exit}, {"export", builtin_export}, {"false", builtin_false},
    {"readonly", builtin_export}, {"set", builtin_set}, {"shift", builtin_shift},
    {"true", builtin_true}, {"unalias", builtin_unalias}, {"unset", builtin_unset},
};

const StandInBuiltin *find_stand_in(const char *name)
{
    for (const auto &b : stand_in_builtins)
        if (strcmp(b.name, name) == 0)
            return &b;
    return nullptr;
}

// ---- programs ----

[[noreturn]] void exec_program(char **argv)
{
    char **env = list_variables(VAR_EXPORT, VAR_UNSET, nullptr);
    const char *name = argv[0];
    int err = ENOENT;
    auto try_exec = [&](const char *path) {
        execve(path, argv, env);
        if (errno == ENOEXEC) {
            int n = 0;
            while (argv[n])
                n++;
            auto **args = static_cast<char **>(arena_alloc(sizeof(char *) * (static_cast<size_t>(n) + 2)));
            args[0] = const_cast<char *>("/bin/sh");
            args[1] = const_cast<char *>(path);
            for (int i = 1; i <= n; i++)
                args[i + 1] = argv[i];
            execve("/bin/sh", args, env);
        }
        if (errno != ENOENT && errno != ENOTDIR)
            err = errno;
    };
    if (strchr(name, '/')) {
        try_exec(name);
    } else {
        const char *path = lookup_variable("PATH");
        std::string dirs = path ? path : "";
        size_t pos = 0;
        for (;;) {
            size_t colon = dirs.find(':', pos);
            std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
            if (dir.find('%') == std::string::npos) {
                std::string candidate = dir.empty() ? name : dir + "/" + name;
                try_exec(candidate.c_str());
            }
            if (colon == std::string::npos)
                break;
            pos = colon + 1;
        }
    }
    report_warning("%s: %s", name, error_text(err, "not found"));
    flush_all();
    _exit(err == ENOENT || err == ENOTDIR ? 127 : 126);
}

void trace_command(StringListBuilder &assigns, char **argv)
{
    std::string line = lookup_variable("PS4") ? lookup_variable("PS4") : "";
    bool first = true;
    for (StringList *a = assigns.head; a; a = a->next) {
        if (!first)
            line += ' ';
        line += a->text;
        first = false;
    }
    for (char **a = argv; *a; a++) {
        if (!first)
            line += ' ';
        line += *a;
        first = false;
    }
    line += '\n';
    flush_all();
    write_all(2, line.data(), line.size());
}

void evaluate_simple(SimpleNode *n, int flags)
{
    ArenaScope scope;
    state.last_subst_status = 0;
    if (n->redirs)
        not_yet("redirections");
    StringListBuilder words;
    for (WordNode *w = n->words; w; w = w->next)
        expand_word(w, &words, EXPAND_FULL | EXPAND_TILDE);
    StringListBuilder assigns;
    for (WordNode *w = n->assigns; w; w = w->next)
        expand_word(w, &assigns, EXPAND_ASSIGN_TILDE);
    int argc = 0;
    for (StringList *s = words.head; s; s = s->next)
        argc++;
    auto **argv = static_cast<char **>(arena_alloc(sizeof(char *) * (static_cast<size_t>(argc) + 1)));
    int i = 0;
    for (StringList *s = words.head; s; s = s->next)
        argv[i++] = s->text;
    argv[argc] = nullptr;
    if (option_on(OPT_XTRACE))
        trace_command(assigns, argv);
    if (argc == 0) {
        for (StringList *a = assigns.head; a; a = a->next)
            set_variable_text(a->text, 0);
        state.exit_status = state.last_subst_status;
        return;
    }
    if (const StandInBuiltin *b = find_stand_in(argv[0])) {
        for (StringList *a = assigns.head; a; a = a->next)
            set_variable_text(a->text, 0);
        const char *saved_name = state.command_name;
        state.command_name = argv[0];
        try {
            state.exit_status = b->entry(argc, argv);
        } catch (...) {
            state.command_name = saved_name;
            throw;
        }
        state.command_name = saved_name;
        flush_all();
        return;
    }
    if (is_builtin_name(argv[0])) {
        report_warning("%s: cannot run this builtin yet", argv[0]);
        state.exit_status = 2;
        return;
    }
    pid_t pid = (flags & EVAL_EXIT) && !state.traps[0] ? 0 : fork_shell();
    if (pid == 0) {
        for (StringList *a = assigns.head; a; a = a->next)
            set_variable_text(a->text, VAR_EXPORT);
        exec_program(argv);
    }
    state.exit_status = wait_child(pid);
    check_interrupts();
}

void evaluate_pipeline(PipelineNode *n, int flags)
{
    if (n->background)
        not_yet("background commands");
    int prev_read = -1;
    pid_t last = -1;
    for (NodeList *m = n->members; m; m = m->next) {
        int fds[2] = {-1, -1};
        if (m->next && pipe(fds) < 0) {
            if (prev_read >= 0)
                close(prev_read);
            raise_error("pipe call failed");
        }
        pid_t pid = fork_shell();
        if (pid == 0) {
            if (fds[0] >= 0)
                close(fds[0]);
            if (prev_read >= 0) {
                dup2(prev_read, 0);
                close(prev_read);
            }
            if (fds[1] >= 0) {
                dup2(fds[1], 1);
                close(fds[1]);
            }
            run_in_child(m->node, flags & EVAL_TESTED);
        }
        if (prev_read >= 0)
            close(prev_read);
        if (fds[1] >= 0)
            close(fds[1]);
        prev_read = fds[0];
        last = pid;
    }
    int status = 0;
    // every member is reaped; the last one's status counts
    int st;
    pid_t p;
    while ((p = waitpid(-1, &st, 0)) > 0 || (p < 0 && errno == EINTR)) {
        if (p == last)
            status = decode_status(st);
    }
    state.exit_status = status;
    check_interrupts();
}

bool loop_should_stop()
{
    if (skip_state & (SKIP_BREAK | SKIP_CONTINUE)) {
        skip_state = 0;
        return true;
    }
    return skip_state != 0;
}

bool is_binary(const Node *n)
{
    return n && (n->kind == N_SEQUENCE || n->kind == N_AND || n->kind == N_OR);
}

}  // namespace

void evaluate_tree(Node *node, int flags)
{
    check_interrupts();
    if (option_on(OPT_NOEXEC) && !option_on(OPT_INTERACTIVE))
        return;   // -n: commands are only read
    if (!node) {
        if (flags & EVAL_EXIT)
            raise_exception(EXC_EXIT);
        return;
    }
    bool counts_for_errexit = false;
    switch (node->kind) {
    case N_SEQUENCE:
    case N_AND:
    case N_OR: {
        // Lists nest to the left, one level per command ((a; b); c), so a long body would
        // recurse once per line: walk the left spine into an array and run it bottom-up.
        struct Level {
            BinaryNode *node;
            int flags;
        };
        size_t depth = 0;
        for (Node *n = node; is_binary(n); n = static_cast<BinaryNode *>(n)->left)
            ++depth;
        auto *levels = static_cast<Level *>(arena_alloc(sizeof(Level) * depth));
        Node *n = node;
        int f = flags;
        for (size_t i = 0; i < depth; ++i) {
            auto *b = static_cast<BinaryNode *>(n);
            levels[i] = {b, f};
            f = (b->kind == N_SEQUENCE ? 0 : EVAL_TESTED) | (f & EVAL_TESTED);
            n = b->left;
        }
        evaluate_tree(n, f);
        for (size_t i = depth; i-- > 0;) {
            BinaryNode *b = levels[i].node;
            if (skip_state)
                break;
            if (b->kind == N_AND && state.exit_status != 0)
                continue;
            if (b->kind == N_OR && state.exit_status == 0)
                continue;
            evaluate_tree(b->right, levels[i].flags);
            if (i == 0)
                return;
        }
        break;
    }
    case N_NOT:
        evaluate_tree(static_cast<NotNode *>(node)->command, EVAL_TESTED);
        state.exit_status = state.exit_status == 0;
        break;
    case N_IF: {
        auto *n = static_cast<IfNode *>(node);
        evaluate_tree(n->cond, EVAL_TESTED);
        if (skip_state)
            break;
        if (state.exit_status == 0)
            evaluate_tree(n->then_part, flags & EVAL_TESTED);
        else if (n->else_part)
            evaluate_tree(n->else_part, flags & EVAL_TESTED);
        else
            state.exit_status = 0;
        break;
    }
    case N_WHILE:
    case N_UNTIL: {
        auto *n = static_cast<BinaryNode *>(node);
        int status = 0;
        loop_depth++;
        for (;;) {
            evaluate_tree(n->left, EVAL_TESTED);
            if (skip_state) {
                if (loop_should_stop())
                    break;
            }
            bool go = node->kind == N_WHILE ? state.exit_status == 0 : state.exit_status != 0;
            if (!go)
                break;
            evaluate_tree(n->right, flags & EVAL_TESTED);
            status = state.exit_status;
            if (skip_state && loop_should_stop())
                break;
        }
        loop_depth--;
        state.exit_status = status;
        break;
    }
    case N_FOR: {
        auto *n = static_cast<ForNode *>(node);
        ArenaScope scope;
        StringListBuilder items;
        for (WordNode *w = n->words; w; w = w->next)
            expand_word(w, &items, EXPAND_FULL | EXPAND_TILDE | EXPAND_RECORD);
        state.exit_status = 0;
        loop_depth++;
        for (StringList *s = items.head; s; s = s->next) {
            set_variable(n->var, s->text, 0);
            evaluate_tree(n->body, flags & EVAL_TESTED);
            if (skip_state && loop_should_stop())
                break;
        }
        loop_depth--;
        break;
    }
    case N_CASE: {
        auto *n = static_cast<CaseNode *>(node);
        ArenaScope scope;
        StringListBuilder subject;
        expand_word(n->subject, &subject, EXPAND_TILDE);
        state.exit_status = 0;
        for (CaseItemNode *item = n->items; item; item = item->next) {
            for (WordNode *p = item->patterns; p; p = p->next) {
                if (expand_pattern_match(p, subject.head->text)) {
                    if (!skip_state)
                        evaluate_tree(item->body, flags & EVAL_TESTED);
                    goto case_done;
                }
            }
        }
    case_done:
        break;
    }
    case N_SUBSHELL: {
        auto *n = static_cast<RedirectedNode *>(node);
        if (n->redirs)
            not_yet("redirections");
        pid_t pid = fork_shell();
        if (pid == 0)
            run_in_child(n->body, flags & EVAL_TESTED);
        state.exit_status = wait_child(pid);
        break;
    }
    case N_PIPELINE:
        evaluate_pipeline(static_cast<PipelineNode *>(node), flags);
        counts_for_errexit = true;
        break;
    case N_SIMPLE:
        evaluate_simple(static_cast<SimpleNode *>(node), flags);
        counts_for_errexit = true;
        break;
    case N_FUNCTION_DEF:
        not_yet("function definitions");
    case N_BACKGROUND:
        not_yet("background commands");
    case N_REDIRECTED:
        not_yet("redirections");
    default:
        not_yet("this command");
    }
    if (counts_for_errexit && option_on(OPT_ERREXIT) && !(flags & EVAL_TESTED) &&
        state.exit_status != 0)
        skip_state |= SKIP_ERREXIT;
    if (flags & EVAL_EXIT)
        raise_exception(EXC_EXIT);
}

int run_command_string(const char *text, int skip_mask)
{
    input_from_string(text);
    try {
        for (;;) {
            ArenaScope scope;
            Node *n = parse_command(false);
            if (n == PARSE_EOF)
                break;
            evaluate_tree(n, 0);
            if (skip_state)
                break;
        }
    } catch (...) {
        pop_input();
        throw;
    }
    pop_input();
    skip_state &= skip_mask;
    return skip_state;
}

void forget_hashed_commands(const char *) {}

const char *builtin_assignment_value(const char *, bool *found)
{
    *found = false;
    return nullptr;
}

int start_command_substitution(Node *tree, pid_t *child)
{
    int fds[2];
    if (pipe(fds) < 0)
        raise_error("pipe call failed");
    pid_t pid = fork_shell();
    if (pid == 0) {
        close(fds[0]);
        if (fds[1] != 1) {
            dup2(fds[1], 1);
            close(fds[1]);
        }
        arena.heredoc_fd = -1;
        option_values[OPT_ERREXIT] = 0;
        force_release_interrupts();
        run_in_child(tree, 0);
    }
    close(fds[1]);
    *child = pid;
    return fds[0];
}

int wait_command_substitution(pid_t child)
{
    return wait_child(child);
}

}  // namespace shell
