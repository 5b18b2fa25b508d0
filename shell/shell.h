// The sh/ash applet: declarations shared by its pieces (core, input, parser, variables, expansion,
// evaluation). Everything lives in namespace shell; the applet entry is sh_main.
#pragma once

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

int sh_main(int argc, char **argv);

namespace shell {

// ---------------------------------------------------------------------------------------------
// Core: exceptions, interrupts, messages, allocation, the stack arena.

enum ExceptionCode : int {
    EXC_INTERRUPT = 0,
    EXC_ERROR = 1,
    EXC_EXEC = 3,     // a command cannot be executed
    EXC_EXIT = 4,
    EXC_SIGNAL = 5,   // a trapped signal is pending
};

// The one exception type of the shell. Handlers are try/catch blocks that restore what they
// saved and rethrow when they cannot finish the job themselves.
struct ShellException {
    int code;
};

constexpr int SIGNAL_COUNT = 65;   // signal numbers 0 (EXIT) .. 64

struct alignas(8) ArenaBlock {
    ArenaBlock *prev;
};
constexpr size_t ARENA_MIN_BLOCK = 504;

struct ArenaMark {
    ArenaBlock *block;
    char *next_free;
    size_t left;
    ArenaMark *prev;
};

struct Arena {
    ArenaBlock *block;
    ArenaMark *marks;
    char *next_free;
    char *end;
    size_t left;
    int heredoc_fd;   // -1 when no here-document is being written out
};

struct ShellState {
    pid_t main_pid;
    int level;                    // 0 in the main shell, +1 in every forked child
    const char *command_string;   // -c text
    char *cwd;
    char *physical_cwd;
    const char *arg0;             // $0
    int exception_code;
    int hold_count;
    volatile sig_atomic_t interrupt_pending;
    int signals_raise_count;
    volatile sig_atomic_t pending_signal;
    char *traps[SIGNAL_COUNT];
    bool login;
    const char *empty_string;
    unsigned char signal_mode[SIGNAL_COUNT];
    volatile sig_atomic_t signal_received[SIGNAL_COUNT];
    const char *command_name;     // the builtin, script or . file named in messages
    int exit_status;              // $?
    int last_subst_status;        // status of the last command substitution
    pid_t last_background;        // $!, 0 while none was started
    struct {
        ArenaBlock hdr;
        alignas(8) char space[ARENA_MIN_BLOCK];
    } first_block;
};

extern ShellState state;
extern Arena arena;

[[noreturn]] void raise_exception(int code);
[[noreturn]] void raise_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void raise_error_with_code(int code, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void report_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
const char *error_text(int err, const char *fallback);

void hold_interrupts();
void release_interrupts();
void force_release_interrupts();
[[noreturn]] void process_interrupt();
// The point where a recorded interrupt turns into an exception when nothing holds it off.
inline void check_interrupts()
{
    if (state.interrupt_pending && state.hold_count == 0)
        process_interrupt();
}
// Records a signal as the shell's handler does; never raises.
void record_signal(int signo);
void install_signal_handler(int signo);

// Allocation that raises "memory exhausted".
void *sh_malloc(size_t n);
void *sh_realloc(void *p, size_t n);
char *sh_strdup(const char *s);

// Output, each holding interrupts while it runs.
void out_text(const char *s);
void err_text(const char *s);
void out_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
void put_char_flush(int c, int fd);
void flush_all();
bool write_all(int fd, const void *buf, size_t n);

// Stack arena.
void arena_init();
void *arena_alloc(size_t n);
void arena_mark(ArenaMark *mark);
void arena_release(ArenaMark *mark);
char *arena_copy_string(const char *s);
inline char *arena_string_start() { return arena.next_free; }
char *arena_ensure_room(char *p, size_t n);
char *arena_grow(char *p);   // more room for the string under construction; returns the new p
inline char *arena_put_char(char *p, int c)
{
    if (p == arena.end)
        p = arena_grow(p);
    *p++ = static_cast<char>(c);
    return p;
}
char *arena_put_bytes(char *p, const char *s, size_t n);
inline char *arena_put_text(char *p, const char *s) { return arena_put_bytes(p, s, __builtin_strlen(s)); }
char *arena_finish_string(char *end);   // the string [start, end) becomes an allocation
void arena_give_back(char *pos);

// RAII mark: released when the scope ends, whichever way.
class ArenaScope {
public:
    ArenaScope() { arena_mark(&mark_); }
    ~ArenaScope() { arena_release(&mark_); }
    ArenaScope(const ArenaScope &) = delete;
    ArenaScope &operator=(const ArenaScope &) = delete;
private:
    ArenaMark mark_;
};

// ---------------------------------------------------------------------------------------------
// Words and trees.

enum Mark : unsigned char {
    MARK_ESCAPE = 0x81,
    MARK_VAR = 0x82,
    MARK_ENDVAR = 0x83,
    MARK_BACKQ = 0x84,   // 0x85 inside double quotes or arithmetic
    MARK_ARITH = 0x86,
    MARK_ENDARITH = 0x87,
    MARK_QUOTE = 0x88,
};
constexpr char C_ESCAPE = static_cast<char>(MARK_ESCAPE);
constexpr char C_VAR = static_cast<char>(MARK_VAR);
constexpr char C_ENDVAR = static_cast<char>(MARK_ENDVAR);
constexpr char C_BACKQ = static_cast<char>(MARK_BACKQ);
constexpr char C_BACKQ_QUOTED = static_cast<char>(MARK_BACKQ | 1);
constexpr char C_ARITH = static_cast<char>(MARK_ARITH);
constexpr char C_ENDARITH = static_cast<char>(MARK_ENDARITH);
constexpr char C_QUOTE = static_cast<char>(MARK_QUOTE);

enum SubType : unsigned char {
    SUB_NORMAL = 1, SUB_DEFAULT = 2, SUB_ALTERNATE = 3, SUB_ERROR = 4, SUB_ASSIGN = 5,
    SUB_TRIM_RIGHT = 6, SUB_TRIM_RIGHT_MAX = 7, SUB_TRIM_LEFT = 8, SUB_TRIM_LEFT_MAX = 9,
    SUB_LENGTH = 10,
    SUB_TYPE_MASK = 0x0F,
    SUB_COLON = 0x10,
    SUB_QUOTED = 0x80,
};

enum NodeKind : int {
    N_SIMPLE = 0, N_PIPELINE, N_REDIRECTED, N_BACKGROUND, N_SUBSHELL, N_AND, N_OR, N_SEQUENCE,
    N_IF, N_WHILE, N_UNTIL, N_FOR, N_CASE, N_CASE_ITEM, N_FUNCTION_DEF, N_WORD,
    N_REDIR_OUTPUT, N_REDIR_CLOBBER, N_REDIR_INPUT, N_REDIR_READ_WRITE, N_REDIR_APPEND,
    N_DUP_OUTPUT, N_DUP_INPUT, N_HEREDOC_LITERAL, N_HEREDOC_EXPAND, N_NOT,
    NODE_KIND_COUNT
};
static_assert(NODE_KIND_COUNT == 26);

struct Node {
    NodeKind kind;
};
struct NodeList {
    NodeList *next;
    Node *node;
};
struct WordNode : Node {
    WordNode *next;
    char *text;
    NodeList *substs;
};
struct RedirNode : Node {
    RedirNode *next;
    int fd;
    int source_fd;        // dup kinds: -1 closes
    WordNode *target;     // file target, dup source word (or none), here-document body
    char *expanded;       // set by the evaluator
};
struct SimpleNode : Node {
    WordNode *assigns;
    WordNode *words;
    RedirNode *redirs;
};
struct PipelineNode : Node {
    bool background;
    NodeList *members;
};
struct RedirectedNode : Node {   // Redirected, Background, Subshell
    Node *body;
    RedirNode *redirs;
};
struct BinaryNode : Node {       // And, Or, Sequence, While, Until
    Node *left;
    Node *right;
};
struct IfNode : Node {
    Node *cond;
    Node *then_part;
    Node *else_part;
};
struct ForNode : Node {
    WordNode *words;
    Node *body;
    char *var;
};
struct CaseItemNode : Node {
    CaseItemNode *next;
    WordNode *patterns;
    Node *body;
};
struct CaseNode : Node {
    WordNode *subject;
    CaseItemNode *items;
};
struct FunctionNode : Node {
    Node *body;
    char *name;
    NodeList *substs;
};
struct NotNode : Node {
    Node *command;
};

inline bool is_redirection_kind(int k) { return k >= N_REDIR_OUTPUT && k <= N_HEREDOC_EXPAND; }

// ---------------------------------------------------------------------------------------------
// Input stack.

constexpr int END_OF_ALIAS = -129;
constexpr int END_OF_INPUT = -130;
constexpr int INPUT_BUFFER_SIZE = 4097;
enum InputFlags { INPUT_PUSH = 1, INPUT_MISSING_OK = 2 };

struct AliasEntry {
    AliasEntry *next;
    char *name;
    char *value;
    int flags;   // ALIAS_IN_USE, ALIAS_DEAD
};
enum { ALIAS_IN_USE = 1, ALIAS_DEAD = 2 };

int next_char();
void unget_char();
bool skip_line_continuation();
void set_prompt(int which);
void push_input();
void pop_input();
void pop_all_inputs();
void input_from_string(const char *text);
int input_from_file(const char *path, int flags);
void push_alias_text(const char *text, AliasEntry *alias);
void push_plain_text(char *heap_text);   // freed once read
void discard_input_line();
void input_clear_sticky_end();   // a terminal may be asked again after end of input
bool input_is_base_fd0();
int input_depth();

// Alias table (39 buckets).
AliasEntry *alias_lookup(const char *name);
void alias_set(const char *name, const char *value);
int alias_remove(const char *name);   // 0 removed, 1 missing
void alias_remove_all();
void alias_for_each(void (*fn)(AliasEntry *));

// ---------------------------------------------------------------------------------------------
// Parser.

enum TokenKind : int {
    T_EOF = 0, T_NEWLINE, T_REDIR, T_WORD, T_SEMI, T_AMP, T_AND, T_OR, T_PIPE, T_LPAREN, T_RPAREN,
    T_DSEMI, T_BACKQ, T_NOT, T_CASE, T_DO, T_DONE, T_ELIF, T_ELSE, T_ESAC, T_FI, T_FOR, T_IF, T_IN,
    T_THEN, T_UNTIL, T_WHILE, T_LBRACE, T_RBRACE,
    TOKEN_KIND_COUNT
};
enum CheckFlags { CHECK_ALIAS = 1, CHECK_KEYWORD = 2, CHECK_NEWLINES = 4 };

extern Node *const PARSE_EOF;
Node *parse_command(bool interactive);
const char *token_display_name(int kind);
int parser_line();          // current line number
int parser_start_line();    // line where the last token started
void set_parser_line(int line);
void parser_reset_after_error();
void parser_request_alias_check();   // an alias text ended in a blank
bool is_valid_name(const char *s);
const char *name_end(const char *s);   // end of the valid name at s (s itself when none)
bool is_special_builtin(const char *name);
bool is_builtin_name(const char *name);

// ---------------------------------------------------------------------------------------------
// Options, variables, positional parameters.

enum Option : int {
    OPT_ERREXIT, OPT_NOGLOB, OPT_IGNOREEOF, OPT_INTERACTIVE, OPT_MONITOR, OPT_NOEXEC, OPT_STDIN,
    OPT_XTRACE, OPT_VERBOSE, OPT_NOCLOBBER, OPT_ALLEXPORT, OPT_NOTIFY, OPT_NOUNSET, OPT_VI,
    OPTION_COUNT
};
extern unsigned char option_values[OPTION_COUNT];
inline bool option_on(Option o) { return option_values[o] == 1; }
struct OptionInfo {
    char letter;   // 0 when it has none
    const char *name;
};
extern const OptionInfo option_table[OPTION_COUNT];

enum VarFlags : unsigned {
    VAR_EXPORT = 0x001, VAR_READONLY = 0x002, VAR_FIXED = 0x004, VAR_TEXT_FIXED = 0x008,
    VAR_TEXT_ARENA = 0x010, VAR_UNSET = 0x020, VAR_NO_HOOK = 0x040, VAR_NO_SET = 0x080,
    VAR_TEXT_OWNED = 0x100,
};
struct Var {
    Var *next;
    unsigned flags;
    const char *text;   // name=value, or the bare name
    void (*hook)(const char *value);
};

const char *lookup_variable(const char *name);
const char *lookup_variable_for_builtin(const char *name);
// The assignments given to the running builtin (kept by the evaluator).
const char *builtin_assignment_value(const char *name, bool *found);
void set_variable(const char *name, const char *value, unsigned flags);
Var *set_variable_text(const char *text, unsigned flags);
int set_variable_safely(const char *name, const char *value, unsigned flags);
int unset_variable(const char *name);
char **list_variables(unsigned on, unsigned off, char ***end);
void show_variables(const char *prefix, unsigned on, unsigned off);
Var *find_variable(const char *name);
void init_variables(char **environ_list);
const char *ifs_value();   // IFS, or space-tab-newline when unset

struct Positional {
    int count;
    int optind;
    int optoff;
    bool heap;
    char **params;   // NULL-terminated
};
extern Positional positional;
void set_positional(char **argv);
void free_positional();

extern char **arg_cursor;   // option parsing position
int apply_options(bool command_line);   // returns 1 when -c was seen (command line only)
void options_changed();
int parse_builtin_option(const char *letters);
extern char *builtin_option_arg;
char **builtin_remaining_args();   // the operands after the options
// A text in single quotes as the listings show it (runs of ' in double quotes).
std::string single_quoted_text(const char *s);
void reset_builtin_options(char **argv);
[[noreturn]] void exit_shell();
int run_command_loop(bool top);
bool mail_paths_changed();
void print_option_settings();

// ---------------------------------------------------------------------------------------------
// Expansion.

enum ExpandFlags : int {
    EXPAND_FULL = 0x01, EXPAND_TILDE = 0x02, EXPAND_ASSIGN_TILDE = 0x04, EXPAND_REDIR = 0x08,
    EXPAND_PATTERN = 0x10, EXPAND_RECORD = 0x20,
    EXPAND_ASSIGN_SEEN = 0x40, EXPAND_SPLIT_WORD = 0x80, EXPAND_QUOTED_WORD = 0x100,
};
struct StringList {
    StringList *next;
    char *text;
};
struct StringListBuilder {
    StringList *head = nullptr;
    StringList **tail = &head;
    void add(char *text);
};
void expand_word(WordNode *word, StringListBuilder *out, int flags);
bool expand_pattern_match(WordNode *pattern, const char *subject);
int32_t arith_evaluate(const char *text);
char *remove_quotes_copy(const char *s);   // arena copy without quote and escape marks

// ---------------------------------------------------------------------------------------------
// Evaluation.

enum EvalFlags { EVAL_EXIT = 1, EVAL_TESTED = 2 };
enum SkipBits { SKIP_BREAK = 1, SKIP_CONTINUE = 2, SKIP_RETURN = 4, SKIP_FILE = 8, SKIP_ERREXIT = 0x10 };
extern int skip_state;
void evaluate_tree(Node *node, int flags);
int run_command_string(const char *text, int skip_mask);
void forget_hashed_commands(const char *new_path);
// Runs a command substitution's tree in a child and returns the read end of its output pipe.
int start_command_substitution(Node *tree, pid_t *child);
int wait_command_substitution(pid_t child);

}  // namespace shell
