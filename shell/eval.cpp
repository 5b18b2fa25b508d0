// The evaluator: walks a tree and runs it. Simple commands are expanded, redirected, traced and
// resolved to a function, a builtin or a program; compound commands follow the exit-status rules;
// children are forked through the job table and never return into their parent's code.
#include "shell/eval.h"

#include "shell/builtins.h"
#include "shell/core.h"
#include "shell/exec.h"
#include "shell/expand.h"
#include "shell/input.h"
#include "shell/jobs.h"
#include "shell/parser.h"
#include "shell/redir.h"
#include "shell/traps.h"
#include "shell/vars.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace shell {

// Runs syntax trees and keeps the last result in state.exit_status. evaluate_tree dispatches on
// the node kind and recurses; the flags say whether the process may end after this node
// (EVAL_EXIT) and whether a failing status is being examined (EVAL_TESTED). A break, continue,
// return or errexit stop travels outwards as bits in ev.skip, which the lists and loops test
// between steps, while errors and signals travel as ShellException. Function bodies are copied out
// of the arena and reference counted, and local variables sit on a linked stack that the end of
// the call unwinds.
EvalState ev;
// A second name for the same int, so a change through either is seen by both.
int &skip_state = ev.skip;

namespace {

// ---------------------------------------------------------------------------------------------
// Nesting: functions, eval, . files and traps recurse through the evaluator; past a depth or
// past most of the stack the shell refuses with a message instead of overflowing.

char *stack_base = nullptr;
size_t stack_allowance = 0;

// Called before a caller changes any state, so the error it raises needs no undoing. Depth is
// measured as the distance between a local's address now and at the first call, which assumes a
// stack that grows downwards.
void check_nesting()
{
    char here;
    if (!stack_base) {
        // Only the address is kept and compared; the variable itself is gone once this call
        // returns.
        stack_base = &here;
        struct rlimit rl {};
        size_t limit = 8u << 20;
        // An unlimited or larger stack counts as 8 MB, giving an allowance of 4 MB; a 1 MB limit
        // gives 512 KB.
        if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < limit)
            limit = rl.rlim_cur;
        stack_allowance = limit / 2;
    }
    // A call made from a frame above the first one would give a negative distance, so it counts as
    // 0.
    size_t used = stack_base > &here ? static_cast<size_t>(stack_base - &here) : 0;
    if (ev.function_depth + ev.eval_depth >= MAX_NESTING || used > stack_allowance)
        raise_error("nesting too deep");
}

// ---------------------------------------------------------------------------------------------
// Children.

// A forked child (or a subshell run in place) ends here, whatever happens in it: an exception
// never unwinds into the parent's code that the child inherited.
[[noreturn]] void run_child(Node *body, RedirNode *redirs, int flags)
{
    try {
        // The callers that fork do so while holding interrupts, and the child inherits that count;
        // without this reset it would not act on a SIGINT.
        force_release_interrupts();
        if (redirs)
            apply_redirections(redirs, 0);
        // With EVAL_EXIT the evaluator normally ends the process itself; the exit below is reached
        // when an exception cut it short or it returned early.
        evaluate_tree(body, flags | EVAL_EXIT);
    } catch (const ShellException &e) {
        // An error gives status 2; other exceptions leave the status as it stands.
        if (e.code == EXC_ERROR)
            state.exit_status = 2;
    }
    exit_shell();
}

// ---------------------------------------------------------------------------------------------
// Stored functions: the body tree is copied to heap chunks owned by the function.

struct Chunk {
    // Chunks form a singly linked list with the newest first; allocation looks only at the head,
    // and release_function walks the whole list.
    Chunk *next;
    size_t left;
    char *free;
};

// release_function casts a StoredFunction back to this type, so a function handed to it must have
// been created by define_function.
struct FunctionStore : StoredFunction {
    Chunk *chunks;
};

// Deep-copies a parse tree so that it outlives the arena it was parsed into. Each node is first
// copied bytewise and then each pointer in it is replaced by a copy; a pointer field added to a
// node type must be replaced here too, or the stored function will point into released arena
// memory.
class TreeCopier {
public:
    explicit TreeCopier(FunctionStore *f) : f_(f) {}

    // Bump allocation from the newest chunk. A request of 5 bytes takes 8. One of 3000 gets a
    // chunk of exactly 3000, and whatever was left in the chunk before it is not used again.
    void *alloc(size_t n)
    {
        n = (n + 7) & ~static_cast<size_t>(7);
        Chunk *c = f_->chunks;
        if (!c || c->left < n) {
            size_t size = n > 2048 ? n : 2048;
            c = static_cast<Chunk *>(sh_malloc(sizeof(Chunk) + size));
            c->next = f_->chunks;
            c->left = size;
            c->free = reinterpret_cast<char *>(c + 1);
            // Linked before anything is carved from it, so if a later allocation throws,
            // define_function can still find and free this chunk.
            f_->chunks = c;
        }
        void *p = c->free;
        c->free += n;
        c->left -= n;
        return p;
    }

    char *string(const char *s)
    {
        if (!s)
            return nullptr;
        size_t n = strlen(s) + 1;
        auto *p = static_cast<char *>(alloc(n));
        memcpy(p, s, n);
        return p;
    }

    // A shallow copy: its pointers still refer to the source tree until the caller overwrites
    // them.
    template <typename T>
    T *dup(const T *n)
    {
        auto *c = static_cast<T *>(alloc(sizeof(T)));
        memcpy(static_cast<void *>(c), n, sizeof(T));
        return c;
    }

    NodeList *list(NodeList *l)
    {
        // tail points at the link to fill next, so order is kept without a special case for the
        // first element, and an empty list gives null.
        NodeList *head = nullptr, **tail = &head;
        for (; l; l = l->next) {
            auto *c = static_cast<NodeList *>(alloc(sizeof(NodeList)));
            c->next = nullptr;
            c->node = node(l->node);
            *tail = c;
            tail = &c->next;
        }
        return head;
    }

    WordNode *words(WordNode *w)
    {
        WordNode *head = nullptr, **tail = &head;
        for (; w; w = w->next) {
            WordNode *c = dup(w);
            c->next = nullptr;
            c->text = string(w->text);
            c->substs = list(w->substs);
            *tail = c;
            tail = &c->next;
        }
        return head;
    }

    RedirNode *redirs(RedirNode *r)
    {
        RedirNode *head = nullptr, **tail = &head;
        for (; r; r = r->next) {
            RedirNode *c = dup(r);
            c->next = nullptr;
            c->target = words(r->target);
            // The expansion belongs to one run and lives in the arena; the stored copy starts
            // without one.
            c->expanded = nullptr;
            *tail = c;
            tail = &c->next;
        }
        return head;
    }

    Node *node(Node *n)
    {
        if (!n)
            return nullptr;
        switch (n->kind) {
        case N_SIMPLE: {
            auto *c = dup(static_cast<SimpleNode *>(n));
            c->assigns = words(c->assigns);
            c->words = words(c->words);
            c->redirs = redirs(c->redirs);
            return c;
        }
        case N_PIPELINE: {
            auto *c = dup(static_cast<PipelineNode *>(n));
            c->members = list(c->members);
            return c;
        }
        case N_REDIRECTED:
        case N_BACKGROUND:
        case N_SUBSHELL: {
            auto *c = dup(static_cast<RedirectedNode *>(n));
            // These three kinds share one node layout, so one cast serves them all.
            c->body = node(c->body);
            c->redirs = redirs(c->redirs);
            return c;
        }
        case N_AND:
        case N_OR:
        case N_SEQUENCE:
        case N_WHILE:
        case N_UNTIL: {
            auto *c = dup(static_cast<BinaryNode *>(n));
            c->left = node(c->left);
            c->right = node(c->right);
            return c;
        }
        case N_IF: {
            auto *c = dup(static_cast<IfNode *>(n));
            c->cond = node(c->cond);
            c->then_part = node(c->then_part);
            c->else_part = node(c->else_part);
            return c;
        }
        case N_FOR: {
            auto *c = dup(static_cast<ForNode *>(n));
            c->words = words(c->words);
            c->body = node(c->body);
            c->var = string(c->var);
            return c;
        }
        case N_CASE: {
            auto *c = dup(static_cast<CaseNode *>(n));
            c->subject = words(c->subject);
            CaseItemNode *head = nullptr, **tail = &head;
            for (CaseItemNode *i = c->items; i; i = i->next) {
                // The copied node still points at the original items and patterns, so the loop
                // reads from the source item i and writes to ci.
                CaseItemNode *ci = dup(i);
                ci->next = nullptr;
                ci->patterns = words(i->patterns);
                ci->body = node(i->body);
                *tail = ci;
                tail = &ci->next;
            }
            c->items = head;
            return c;
        }
        case N_FUNCTION_DEF: {
            auto *c = dup(static_cast<FunctionNode *>(n));
            c->body = node(c->body);
            c->name = string(c->name);
            c->substs = list(c->substs);
            return c;
        }
        case N_WORD:
            return words(static_cast<WordNode *>(n));
        case N_NOT: {
            auto *c = dup(static_cast<NotNode *>(n));
            c->command = node(c->command);
            return c;
        }
        default:
            if (is_redirection_kind(n->kind))
                return redirs(static_cast<RedirNode *>(n));
            return nullptr;
        }
    }

private:
    FunctionStore *f_;
};

// ---------------------------------------------------------------------------------------------
// Local variables.

constexpr size_t OPTION_BYTES = OPTION_COUNT;

// One saved variable or option set, pushed by local_builtin and undone by pop_locals. While the
// record exists it holds the only reference kept for the variable's former text, unless that text
// is still in use.
struct LocalRecord {
    LocalRecord *next;
    Var *var;             // none: a saved option set
    unsigned flags;
    const char *text;
    bool existed;
    unsigned char options[OPTION_BYTES];
};
LocalRecord *locals = nullptr;

// Undoes records newest first until the given one is on top, so a variable made local twice in one
// call ends with its oldest value. Each record is undone with interrupts held, since an interrupt
// between unlinking and restoring would lose the saved value.
void pop_locals(LocalRecord *until)
{
    while (locals != until) {
        LocalRecord *l = locals;
        hold_interrupts();
        locals = l->next;
        if (!l->var) {
            memcpy(option_values, l->options, OPTION_BYTES);
            options_changed();
        } else if (!l->existed) {
            // The name is copied out because it is part of the text of the variable about to be
            // unset. For "x=5" strcspn gives 1, so the name is "x".
            std::string name(l->var->text, strcspn(l->var->text, "="));
            // Both flags are cleared first so that they cannot stand in the way of the unset, for
            // instance after the function made its local readonly.
            l->var->flags &= ~(VAR_FIXED | VAR_READONLY);
            unset_variable(name.c_str());
        } else {
            Var *v = l->var;
            if (v->hook) {
                const char *eq = strchr(l->text, '=');
                // The hook learns the old value before it is put back, with null standing for
                // unset. An exception from it is dropped, because the remaining records must still
                // be undone.
                try {
                    v->hook((l->flags & VAR_UNSET) || !eq ? nullptr : eq + 1);
                } catch (const ShellException &) {
                }
            }
            // Frees the value the function assigned. After a plain "local x" with no assignment
            // the text is still the saved one and is marked fixed, so it is kept and simply stored
            // back.
            if (!(v->flags & (VAR_TEXT_FIXED | VAR_TEXT_ARENA)))
                free(const_cast<char *>(v->text));
            v->flags = l->flags;
            v->text = l->text;
        }
        free(l);
        release_interrupts();
    }
}

// ---------------------------------------------------------------------------------------------
// Simple commands.

StringList *builtin_env = nullptr;   // the assignments of the running builtin

// True for a nonempty name directly followed by '=': "a=1" qualifies, "=1" and "a" do not.
bool looks_like_assignment(const char *text)
{
    const char *e = name_end(text);
    return e != text && *e == '=';
}

// With PS4 set to "+ ", the command x=1 ls -l gives the line "+ x=1 ls -l". No space is added
// between the prefix and the first word, and PS4 is used as stored, without expansion.
void trace_command(StringList *assigns, char **argv)
{
    const char *ps4 = lookup_variable("PS4");
    std::string line = ps4 ? ps4 : "";
    bool first = true;
    auto add = [&](const char *s) {
        if (!first)
            line += ' ';
        line += s;
        first = false;
    };
    for (StringList *a = assigns; a; a = a->next)
        add(a->text);
    for (char **a = argv; *a; a++)
        add(*a);
    line += '\n';
    // Buffered output of earlier builtins must go out first, or the trace would appear ahead of
    // it. The line is built whole and handed over in one call.
    fflush(stdout);
    write_all(trace_fd, line.data(), line.size());
}

// Pops the command's redirection level whichever way the command ends.
struct RedirLevel {
    bool active = false;
    bool drop = false;
    ~RedirLevel()
    {
        if (active)
            pop_redirections(drop);
    }
};

// Runs the entry with its name and prefix assignments installed and puts both back on each way
// out. Errors from a regular builtin end here as a status; EXC_EXIT, EXC_INTERRUPT and errors from
// a special builtin go on to the caller.
int run_builtin(const Builtin *b, int argc, char **argv, StringList *assigns, bool special)
{
    bool is_exec = b->entry == exec_builtin;
    for (StringList *a = assigns; a; a = a->next) {
        // exec is special too, but the program it becomes must see the assignments.
        if (is_exec && argc > 1)
            set_variable_text(a->text, VAR_EXPORT);
        else if (special)
            set_variable_text(a->text, 0);
        else
            set_variable_text(a->text, VAR_NO_SET);
    }
    StringList *saved_env = builtin_env;
    const char *saved_name = state.command_name;
    int saved_hold = state.hold_count;
    // A special builtin's assignments have already become shell variables; a regular one finds its
    // own through builtin_assignment_value for the length of the call.
    builtin_env = special ? nullptr : assigns;
    state.command_name = argv[0];
    reset_builtin_options(argv);
    int status;
    try {
        status = b->entry(argc, argv);
        // Output that could not be written makes a successful builtin fail: status 0 becomes 1.
        // Clearing the error flag afterwards keeps it from being charged to the next builtin.
        if (fflush(stdout) != 0 || ferror(stdout))
            status |= 1;
        clearerr(stdout);
    } catch (const ShellException &e) {
        fflush(stdout);
        clearerr(stdout);
        builtin_env = saved_env;
        state.command_name = saved_name;
        traps.signals_raise_count = 0;
        // Passed on before state.exit_status is touched, so the status that goes with the exit
        // survives.
        if (e.code == EXC_EXIT)
            throw;
        // An interrupt gives 128 + 2 = 130, a trapped signal 128 plus its number.
        if (e.code == EXC_INTERRUPT)
            status = 128 + SIGINT;
        else if (e.code == EXC_SIGNAL)
            status = traps.pending_signal ? 128 + traps.pending_signal : 2;
        else
            status = 2;
        state.exit_status = status;
        if (e.code == EXC_INTERRUPT || special)
            throw;
        // The builtin may have thrown while holding interrupts. Since the exception stops here,
        // the count from before the call is put back, and an interrupt recorded meanwhile is acted
        // on.
        state.hold_count = saved_hold;
        check_interrupts();
        return status;
    }
    builtin_env = saved_env;
    state.command_name = saved_name;
    traps.signals_raise_count = 0;
    return status;
}

// Swaps in the function's own parameters and an empty list of locals, runs the body, and restores
// everything through leave, on normal return and on exceptions alike. EVAL_EXIT is not passed to
// the body, because leave still has to run after it.
int call_function(StoredFunction *f, int argc, char **argv, int flags)
{
    check_nesting();
    Positional saved = positional;
    LocalRecord *saved_locals = locals;
    locals = nullptr;
    // Keeps the body alive if the function is redefined or removed by its own code; leave gives
    // the reference back.
    f->use_count++;
    ev.function_depth++;
    positional.params = argv + 1;
    positional.count = argc - 1;
    // The parameters are the caller's argv, which free_positional must not free.
    positional.heap = false;
    positional.optind = 1;
    positional.optoff = -1;
    auto leave = [&]() {
        ev.function_depth--;
        pop_locals(nullptr);
        locals = saved_locals;
        free_positional();
        positional = saved;
        release_function(f);
        // A return ends at the function it was issued in; other skip bits, such as errexit, go on
        // outwards.
        ev.skip &= ~SKIP_RETURN;
    };
    try {
        evaluate_tree(f->body, flags & EVAL_TESTED);
    } catch (...) {
        leave();
        throw;
    }
    leave();
    return state.exit_status;
}

// The entry used when a command has no words: its status is that of its last substitution.
int no_command_builtin(int, char **)
{
    return state.last_subst_status;
}
constexpr Builtin no_command{"", BUILTIN_SPECIAL, no_command_builtin};

// The order here matters: words are expanded first, then redirections applied, then assignments
// expanded, and only then is the command looked up. The scope releases all the expanded text at
// the end, after the redirection level has been popped.
void evaluate_simple(SimpleNode *n, int flags)
{
    ArenaScope scope;
    state.last_subst_status = 0;

    bool assign_args = false;
    if (n->words) {
        // Judged by the word as written, before expansion, so a builtin whose name comes out of a
        // variable does not get the assignment treatment for its arguments.
        const Builtin *b = find_builtin(n->words->text);
        assign_args = b && (b->flags & BUILTIN_ASSIGNS);
    }
    StringListBuilder args;
    for (WordNode *w = n->words; w; w = w->next) {
        if (assign_args && w != n->words && looks_like_assignment(w->text))
            expand_word(w, &args, EXPAND_ASSIGN_TILDE);
        else
            expand_word(w, &args, EXPAND_FULL | EXPAND_TILDE);
    }
    int argc = 0;
    for (StringList *s = args.head; s; s = s->next)
        argc++;
    auto **argv = static_cast<char **>(arena_alloc(sizeof(char *) * (static_cast<size_t>(argc) + 1)));
    {
        int i = 0;
        for (StringList *s = args.head; s; s = s->next)
            argv[i++] = s->text;
        argv[argc] = nullptr;
    }
    // Skipping a "command" prefix lowers argc later, while $_ needs the index of the last word in
    // the original argv.
    const int word_count = argc;

    trace_fd = 2;
    RedirLevel level;
    int redir_status = 0;
    if (n->redirs) {
        expand_redirections(n->redirs);
        level.active = true;
        redir_status = apply_redirections_safely(n->redirs, REDIR_PUSH | REDIR_SAVE_TRACE);
    }

    // Without a command the assignments are made one by one, so that each sees the ones
    // before it (dir=/x file=$dir/y).
    StringListBuilder assigns;
    bool assigned = argc == 0 && redir_status == 0;
    for (WordNode *w = n->assigns; w; w = w->next) {
        // Remembers the empty end slot of the list, so that after the expansion it holds the new
        // entry, or null if none was added.
        StringList **last = assigns.tail;
        expand_word(w, &assigns, EXPAND_ASSIGN_TILDE);
        if (assigned && *last)
            set_variable_text((*last)->text, 0);
    }
    const char *path = lookup_variable("PATH");
    // For PATH=/x prog the program is searched for in /x, although the shell's own PATH is
    // unchanged at this point. With several PATH= entries the last one counts.
    for (StringList *a = assigns.head; a; a = a->next)
        if (strncmp(a->text, "PATH=", 5) == 0)
            path = a->text + 5;
    if (!path)
        path = "";

    if (option_on(OPT_XTRACE))
        trace_command(assigns.head, argv);

    CommandEntry cmd;
    cmd.kind = CMD_BUILTIN;
    cmd.u.builtin = &no_command;
    bool special = argc == 0;
    bool first_builtin = true;
    char **av = argv;
    int status = 0;
    if (argc > 0) {
        int lookup = LOOKUP_REPORT;
        for (;;) {
            // Repeats for as long as the result is the command builtin wrapping another name.
            find_command(av[0], &cmd, lookup, path);
            if (cmd.kind == CMD_UNKNOWN) {
                flush_all();
                status = 127;
                goto done;
            }
            if (cmd.kind != CMD_BUILTIN)
                break;
            // Only the first builtin found decides this, so in "command export x" the flags of
            // command apply and not those of export.
            if (first_builtin) {
                special = (cmd.u.builtin->flags & BUILTIN_SPECIAL) != 0;
                first_builtin = false;
            }
            // Recorded even when exec is reached through command, since it changes how the
            // redirection level is popped.
            if (cmd.u.builtin->entry == exec_builtin)
                level.drop = true;
            if (cmd.u.builtin->entry != command_builtin)
                break;
            // command [-p] [--] name...: the name is looked up again, past functions.
            char **p = av + 1;
            bool runs_itself = false;
            for (; *p && (*p)[0] == '-' && (*p)[1]; p++) {
                if (strcmp(*p, "--") == 0) {
                    p++;
                    break;
                }
                if (strcmp(*p, "-p") == 0) {
                    path = DEFAULT_PATH;
                    continue;
                }
                // Any other option, such as -v, is for the command builtin itself, so the prefix
                // is not stripped and the builtin runs. The same goes for command with no name
                // after it.
                runs_itself = true;
                break;
            }
            if (runs_itself || !*p)
                break;
            // For command -p -- ls -l, p stands at ls, 3 words on, so argc goes from 5 to 2 and av
            // begins at ls.
            argc -= static_cast<int>(p - av);
            av = p;
            lookup = LOOKUP_REPORT | LOOKUP_NO_FUNCTIONS;
        }
    }

    // Checked only after the lookup, because the outcome depends on the command: a special builtin
    // raises an error, while anything else, including a line of redirections alone, just gets
    // status 2.
    if (redir_status) {
        if (special && argc > 0)
            raise_exception(EXC_ERROR);
        status = 2;
        goto done;
    }

    if (assigned) {
        // The variables are already set, so x=$(false) has the status of the substitution; with no
        // substitution it is the 0 set at the start.
        status = state.last_subst_status;
        goto done;
    }
    switch (cmd.kind) {
    case CMD_PROGRAM:
        // When the process would end after this command anyway and no exit trap is waiting, the
        // program replaces the shell without a fork.
        if (!(flags & EVAL_EXIT) || trap_action(0)) {
            if (run_program_here(av, path, cmd.u.index, assigns.head, &status))
                break;
            // Held until the status is in place: a SIGINT that killed the command reaches the
            // shell too, and its exception must not overtake the status.
            hold_interrupts();
            Job *jp = make_job(n, 1);
            // The parent takes this branch and leaves the switch; the child falls through to the
            // exec below.
            if (fork_child(jp, n, FORK_FG) != 0) {
                status = wait_for_job(jp);
                state.exit_status = status;
                release_interrupts();
                break;
            }
        }
        try {
            force_release_interrupts();
            // The texts lie in the arena and can be used uncopied, since this process does not
            // return to the code that would release them.
            for (StringList *a = assigns.head; a; a = a->next)
                set_variable_text(a->text, VAR_EXPORT | VAR_TEXT_ARENA);
            exec_command(av, path, cmd.u.index);
        } catch (const ShellException &) {
        }
        exit_shell();
    case CMD_BUILTIN:
        status = run_builtin(cmd.u.builtin, argc, av, assigns.head, special);
        break;
    case CMD_FUNCTION:
        // Set as ordinary variables before the call, so the body sees them, and nothing here takes
        // them back afterwards.
        for (StringList *a = assigns.head; a; a = a->next)
            set_variable_text(a->text, 0);
        status = call_function(cmd.u.function, argc, av, flags);
        break;
    }
done:
    state.exit_status = status;
    // An interactive shell keeps the last word of the last command in $_.
    if (option_on(OPT_INTERACTIVE) && !in_function() && word_count > 0)
        set_variable_safely("_", argv[word_count - 1], 0);
    check_interrupts();
}

// ---------------------------------------------------------------------------------------------
// Pipelines, subshells, background commands.

// A pipeline member whose command name can be looked up before the fork gets its hash entry in
// the parent, so the next run of the pipeline does not search PATH again.
void resolve_in_advance(Node *member)
{
    if (member->kind != N_SIMPLE)
        return;
    auto *s = static_cast<SimpleNode *>(member);
    // The word has not been expanded yet, so only one that is already a plain name can be looked
    // up.
    if (!s->words || !is_valid_name(s->words->text))
        return;
    CommandEntry e;
    find_command(s->words->text, &e, 0, nullptr);
}

// Forks the members from left to right, carrying the read end of each pipe over to the next one in
// prev. In a | b | c, a writes to the first pipe, b reads it and writes to the second, and c reads
// that. Interrupts stay held from making the job until its status is stored.
void evaluate_pipeline(PipelineNode *n, int flags)
{
    int count = 0;
    for (NodeList *m = n->members; m; m = m->next)
        count++;
    hold_interrupts();
    Job *jp = make_job(n, count);
    int prev = -1;
    for (NodeList *m = n->members; m; m = m->next) {
        resolve_in_advance(m->node);
        int pip[2] = {-1, -1};
        if (m->next && pipe(pip) < 0) {
            if (prev >= 0)
                close(prev);
            raise_error("pipe call failed");
        }
        if (fork_child(jp, m->node, n->background ? FORK_BG : FORK_FG) == 0) {
            if (pip[1] >= 0)
                close(pip[0]);
            // A descriptor that already has the right number must not be duplicated and closed, as
            // that would close the member's own input; the test on the write end below does the
            // same for output.
            if (prev > 0) {
                dup2(prev, 0);
                close(prev);
            }
            if (pip[1] > 1) {
                dup2(pip[1], 1);
                close(pip[1]);
            }
            run_child(m->node, nullptr, flags & EVAL_TESTED);
        }
        // The parent drops its copies at once. If it kept a write end open, the reader of that
        // pipe would not see end of file.
        if (prev >= 0)
            close(prev);
        prev = pip[0];
        if (pip[1] >= 0)
            close(pip[1]);
    }
    if (!n->background)
        state.exit_status = wait_for_job(jp);
    else
        state.exit_status = 0;
    release_interrupts();
}

// A foreground subshell that is the last thing this process does runs in place, unless an exit
// trap is set. Redirections are expanded before any fork but applied only in the child, so the
// shell's own descriptors stay as they are.
void evaluate_subshell(RedirectedNode *n, int flags)
{
    bool background = n->kind == N_BACKGROUND;
    expand_redirections(n->redirs);
    if (!background && (flags & EVAL_EXIT) && !trap_action(0))
        run_child(n->body, n->redirs, flags);
    hold_interrupts();
    Job *jp = make_job(n, 1);
    // Nobody examines the status of a background body, so EVAL_TESTED is removed and errexit
    // applies inside it.
    if (fork_child(jp, n, background ? FORK_BG : FORK_FG) == 0)
        run_child(n->body, n->redirs, background ? flags & ~EVAL_TESTED : flags);
    state.exit_status = background ? 0 : wait_for_job(jp);
    release_interrupts();
}

// ---------------------------------------------------------------------------------------------
// Loops.

// After a loop's condition or body: true when the loop must end. A break or continue with its
// count used up is consumed here; one with levels left ends this loop and goes on outwards.
bool loop_ends(bool *next_iteration)
{
    *next_iteration = false;
    int skip = ev.skip;
    if (!skip)
        return false;
    if (skip == SKIP_BREAK || skip == SKIP_CONTINUE) {
        // With break 2 in an inner loop the count goes from 2 to 1 and the skip stays set, ending
        // that loop; the outer loop takes it to 0, clears the skip and ends too. With continue 2
        // the outer loop goes on to its next round instead.
        if (--ev.skip_count <= 0) {
            ev.skip = 0;
            if (skip == SKIP_CONTINUE) {
                *next_iteration = true;
                return false;
            }
            return true;
        }
        return true;
    }
    // Any other skip, such as return or errexit, ends the loop and is left set for the code
    // further out.
    return true;
}

void evaluate_while(BinaryNode *n, int flags)
{
    int status = 0;
    ev.loop_depth++;
    for (;;) {
        // Releases what each round allocated, so a long-running loop does not make the arena grow.
        ArenaScope iteration;
        bool again;
        evaluate_tree(n->left, EVAL_TESTED);
        if (loop_ends(&again))
            break;
        if (again)
            continue;
        bool go = n->kind == N_WHILE ? state.exit_status == 0 : state.exit_status != 0;
        if (!go)
            break;
        evaluate_tree(n->right, flags & EVAL_TESTED);
        // Saved because the next run of the condition overwrites state.exit_status. If the body
        // has not run, the loop's status is 0.
        status = state.exit_status;
        if (loop_ends(&again))
            break;
    }
    ev.loop_depth--;
    state.exit_status = status;
}

void evaluate_for(ForNode *n, int flags)
{
    ArenaScope scope;
    StringListBuilder items;
    // All words are expanded before the first round, so changes made by the body do not alter the
    // list. The items belong to the outer scope and survive the release at the end of each round.
    for (WordNode *w = n->words; w && !ev.skip; w = w->next)
        expand_word(w, &items, EXPAND_FULL | EXPAND_TILDE | EXPAND_RECORD);
    if (ev.skip)
        return;
    // Set after the expansion, so $? among the words still shows the previous command; an empty
    // list leaves 0.
    state.exit_status = 0;
    ev.loop_depth++;
    for (StringList *s = items.head; s; s = s->next) {
        ArenaScope iteration;
        set_variable(n->var, s->text, 0);
        evaluate_tree(n->body, flags & EVAL_TESTED);
        bool again;
        // The flag for a continue needs no test here, since carrying on with the loop already
        // moves to the next item.
        if (loop_ends(&again))
            break;
    }
    ev.loop_depth--;
}

void evaluate_case(CaseNode *n, int flags)
{
    ArenaScope scope;
    StringListBuilder subject;
    expand_word(n->subject, &subject, EXPAND_TILDE);
    const char *text = subject.head ? subject.head->text : "";
    state.exit_status = 0;
    for (CaseItemNode *item = n->items; item; item = item->next) {
        for (WordNode *p = item->patterns; p; p = p->next) {
            // Patterns are expanded one at a time and only until one matches, so later ones have
            // no side effects. If none matches the status stays 0.
            if (expand_pattern_match(p, text)) {
                if (!ev.skip)
                    evaluate_tree(item->body, flags & EVAL_TESTED);
                return;
            }
        }
    }
}

bool is_list(const Node *n)
{
    return n && (n->kind == N_SEQUENCE || n->kind == N_AND || n->kind == N_OR);
}

// Lists nest to the left, one level per command ((a; b); c), so a long body would recurse once
// per line: the left spine is walked into an array and run bottom-up.
void evaluate_list(Node *node, int flags)
{
    ArenaScope scope;
    struct Level {
        BinaryNode *node;
        int flags;
    };
    size_t depth = 0;
    for (Node *n = node; is_list(n); n = static_cast<BinaryNode *>(n)->left)
        ++depth;
    auto *levels = static_cast<Level *>(arena_alloc(sizeof(Level) * depth));
    Node *n = node;
    int f = flags;
    for (size_t i = 0; i < depth; ++i) {
        auto *b = static_cast<BinaryNode *>(n);
        levels[i] = {b, f};
        // The left side of && or || is being tested, so its failure must not trigger errexit, and
        // a tested list passes that on to everything in it. For "a && b; c", a runs tested, while
        // b and c are tested only if the whole list is.
        f = (b->kind == N_SEQUENCE ? 0 : EVAL_TESTED) | (f & EVAL_TESTED);
        n = b->left;
    }
    // More of the list may follow, so the first command must not end the process.
    evaluate_tree(n, f & ~EVAL_EXIT);
    for (size_t i = depth; i-- > 0;) {
        BinaryNode *b = levels[i].node;
        if (ev.skip)
            break;
        // A skipped right side leaves the status alone, and the level above judges that: in "false
        // && b || c", b is passed over with status 1 and c runs.
        if (b->kind == N_AND && state.exit_status != 0)
            continue;
        if (b->kind == N_OR && state.exit_status == 0)
            continue;
        // Index 0 is the outermost node, whose right side comes last in the list; only that one
        // may end the process.
        evaluate_tree(b->right, i == 0 ? levels[i].flags : levels[i].flags & ~EVAL_EXIT);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void evaluate_tree(Node *node, int flags)
{
    check_interrupts();
    if (option_on(OPT_NOEXEC) && !option_on(OPT_INTERACTIVE))
        return;   // -n: commands are only read
    if (!node) {
        // An empty body still has to end a process that was told to exit.
        if (flags & EVAL_EXIT)
            exit_shell();
        return;
    }
    bool counts_for_errexit = false;
    switch (node->kind) {
    case N_SEQUENCE:
    case N_AND:
    case N_OR:
        evaluate_list(node, flags);
        break;
    case N_NOT:
        evaluate_tree(static_cast<NotNode *>(node)->command, EVAL_TESTED);
        // Any nonzero status becomes 0, and 0 becomes 1.
        state.exit_status = state.exit_status == 0;
        break;
    case N_IF: {
        auto *n = static_cast<IfNode *>(node);
        evaluate_tree(n->cond, EVAL_TESTED);
        if (ev.skip)
            break;
        // The chosen branch is the last thing the if does, so it gets the full flags, EVAL_EXIT
        // included.
        if (state.exit_status == 0)
            evaluate_tree(n->then_part, flags);
        else if (n->else_part)
            evaluate_tree(n->else_part, flags);
        else
            state.exit_status = 0;
        break;
    }
    case N_WHILE:
    case N_UNTIL:
        evaluate_while(static_cast<BinaryNode *>(node), flags);
        break;
    case N_FOR:
        evaluate_for(static_cast<ForNode *>(node), flags);
        break;
    case N_CASE:
        evaluate_case(static_cast<CaseNode *>(node), flags);
        break;
    case N_REDIRECTED: {
        auto *n = static_cast<RedirectedNode *>(node);
        ArenaScope scope;
        expand_redirections(n->redirs);
        RedirLevel level;
        // Set before applying, so a partial failure is popped too. The body runs without
        // EVAL_EXIT, because the level must be popped before the process may end.
        level.active = true;
        if (apply_redirections_safely(n->redirs, REDIR_PUSH) != 0)
            state.exit_status = 2;
        else
            evaluate_tree(n->body, flags & EVAL_TESTED);
        break;
    }
    case N_SUBSHELL:
    case N_BACKGROUND:
        evaluate_subshell(static_cast<RedirectedNode *>(node), flags);
        counts_for_errexit = true;
        break;
    case N_FUNCTION_DEF: {
        auto *n = static_cast<FunctionNode *>(node);
        define_function(n->name, n->body);
        state.exit_status = 0;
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
    default:
        break;
    }
    // Only simple commands, pipelines and subshells are judged here; a compound command would
    // otherwise be charged for a failure that was already tested inside it.
    if (counts_for_errexit && option_on(OPT_ERREXIT) && !(flags & EVAL_TESTED) &&
        state.exit_status != 0)
        ev.skip |= SKIP_ERREXIT;
    else if (traps.pending_signal)
        run_pending_traps();
    if (flags & EVAL_EXIT)
        exit_shell();
}

// Parses and runs one command at a time, so earlier commands have taken effect before later text
// is parsed. Skip bits outside skip_mask stop at this string; the rest stay in ev.skip and are
// returned for the caller to act on.
int run_command_string(const char *text, int skip_mask)
{
    check_nesting();
    ev.eval_depth++;
    input_from_string(text);
    try {
        for (;;) {
            ArenaScope scope;
            Node *n = parse_command(false);
            if (n == PARSE_EOF)
                break;
            evaluate_tree(n, 0);
            if (ev.skip)
                break;
        }
    } catch (...) {
        pop_input();
        ev.eval_depth--;
        throw;
    }
    pop_input();
    ev.eval_depth--;
    ev.skip &= skip_mask;
    return ev.skip;
}

// Returns the read end of the pipe, which the caller must read and close before collecting the
// status with wait_command_substitution; waiting first could block for good on output larger than
// the pipe holds.
int start_command_substitution(Node *tree, pid_t *child)
{
    int fds[2];
    if (pipe(fds) < 0)
        raise_error("pipe call failed");
    Job *jp = make_job(tree, 1);
    pid_t pid = fork_child(jp, tree, FORK_NOJOB);
    if (pid == 0) {
        close(fds[0]);
        if (fds[1] != 1) {
            dup2(fds[1], 1);
            close(fds[1]);
        }
        // The child inherits a descriptor number that concerns only the parent's here-document, so
        // its copy is reset.
        arena.heredoc_fd = -1;
        run_child(tree, nullptr, 0);
    }
    // Without this the parent would hold a write end itself and its read would not reach end of
    // file.
    close(fds[1]);
    *child = pid;
    return fds[0];
}

int wait_command_substitution(pid_t child)
{
    Job *jp = job_for_last_pid(child);
    // If no job matches the child, the substitution counts as successful.
    return jp ? wait_for_job(jp) : 0;
}

const char *builtin_assignment_value(const char *name, bool *found)
{
    size_t n = strlen(name);
    const char *value = nullptr;
    *found = false;
    for (StringList *a = builtin_env; a; a = a->next) {
        // The '=' must follow the name directly, so looking for "IF" does not find "IFS=". The
        // loop runs on to the end, so of X=1 X=2 the value is "2".
        if (strncmp(a->text, name, n) == 0 && a->text[n] == '=') {
            value = a->text + n + 1;
            *found = true;
        }
    }
    return value;
}

void define_function(const char *name, Node *body)
{
    hold_interrupts();
    auto *f = static_cast<FunctionStore *>(sh_malloc(sizeof(FunctionStore)));
    // The count is of references beyond the first, so 0 means one owner, which becomes the
    // function table.
    f->use_count = 0;
    f->chunks = nullptr;
    f->body = nullptr;
    try {
        TreeCopier copier(f);
        f->body = copier.node(body);
    } catch (...) {
        f->use_count = 0;
        // Drops the count to -1, which frees the partial copy along with every chunk linked so
        // far.
        release_function(f);
        release_interrupts();
        throw;
    }
    hash_set_function(name, f);
    release_interrupts();
}

void release_function(StoredFunction *sf)
{
    auto *f = static_cast<FunctionStore *>(sf);
    // Frees only when the count falls below 0. Defined at 0 and called once it is 1; a release
    // during the call makes it 0 and the body stays, and the one at the end of the call makes it
    // -1 and frees it.
    if (--f->use_count >= 0)
        return;
    for (Chunk *c = f->chunks; c;) {
        Chunk *next = c->next;
        free(c);
        c = next;
    }
    free(f);
}

bool in_function()
{
    return ev.function_depth > 0;
}

// Pushes one record per argument. "local -" saves the option set, "local x" keeps the current
// value until it is assigned, and "local x=1" assigns at once; pop_locals later puts back what was
// there.
int local_builtin(int, char **argv)
{
    for (char **ap = argv + 1; *ap; ap++) {
        const char *arg = *ap;
        auto *l = static_cast<LocalRecord *>(sh_malloc(sizeof(LocalRecord)));
        memset(l, 0, sizeof *l);
        hold_interrupts();
        if (strcmp(arg, "-") == 0) {
            // The record's var stays null from the memset, which is how pop_locals recognises an
            // option set.
            memcpy(l->options, option_values, OPTION_BYTES);
        } else {
            const char *eq = strchr(arg, '=');
            std::string name = eq ? std::string(arg, static_cast<size_t>(eq - arg)) : arg;
            Var *v = find_variable(name.c_str());
            try {
                if (!v) {
                    if (eq)
                        set_variable(name.c_str(), eq + 1, 0);
                    else
                        set_variable(name.c_str(), nullptr, 0);
                    v = find_variable(name.c_str());
                    l->existed = false;
                } else {
                    l->existed = true;
                    l->flags = v->flags;
                    l->text = v->text;
                    // The record now refers to this text, so it is marked as not to be freed;
                    // otherwise the assignment below could release the value that has to come
                    // back.
                    v->flags |= VAR_TEXT_FIXED;
                    if (eq)
                        set_variable(name.c_str(), eq + 1, 0);
                }
            } catch (...) {
                // The record is not linked yet, so the flag added above has to be taken back here.
                if (v && l->existed)
                    v->flags = l->flags;
                free(l);
                release_interrupts();
                throw;
            }
            v->flags |= VAR_FIXED;
            l->var = v;
        }
        // Linked only once it is complete, since pop_locals relies on every field.
        l->next = locals;
        locals = l;
        release_interrupts();
    }
    return 0;
}

}  // namespace shell
