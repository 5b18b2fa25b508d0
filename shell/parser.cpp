// The tokenizer and the grammar: one complete command at a time into a tree in the arena.
#include "shell/shell.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace shell {

namespace {

// A generous bound on how deeply commands may nest, far below what the C++ stack can take.
constexpr int MAX_NESTING = 500;
// heredoc_line_ends looks ahead at most this many characters after the first one. A delimiter of
// 79 characters needs exactly that: its other 78 and the newline.
constexpr int MAX_DELIMITER = 79;

// The values index the rows of ClassTable, so they must stay 0 to 3 unless the table grows with
// them.
enum SyntaxMode { MODE_BASE = 0, MODE_DQUOTE = 1, MODE_SQUOTE = 2, MODE_ARITH = 3 };

// read_word acts on the class, not on the character, so quoting rules live in classify: "(" is
// CL_DELIMITER in base mode, CL_LPAREN in arithmetic and CL_WORD within quotes.
enum CharClass : unsigned char {
    CL_WORD, CL_NEWLINE, CL_BACKSLASH, CL_SQUOTE, CL_DQUOTE, CL_ENDQUOTE, CL_BACKQUOTE, CL_DOLLAR,
    CL_ENDVAR, CL_LPAREN, CL_RPAREN, CL_EOF, CL_NEEDS_ESCAPE, CL_DELIMITER, CL_IGNORE,
};

constexpr CharClass classify(int mode, int c)
{
    const bool base = mode == MODE_BASE, dq = mode == MODE_DQUOTE, sq = mode == MODE_SQUOTE,
               ar = mode == MODE_ARITH;
    if (c == END_OF_INPUT)
        return CL_EOF;
    // The end of an alias's text ends a word outside quotes. Within quotes or arithmetic it is
    // skipped, and the word runs on into the text after the alias.
    if (c == END_OF_ALIAS)
        return base ? CL_DELIMITER : CL_IGNORE;
    // As signed characters these bytes are -127 to -120, which is why the bounds are cast. They
    // are escaped in every mode, unlike the characters of the later case, which are escaped only
    // within quotes.
    if (c >= static_cast<signed char>(0x81) && c <= static_cast<signed char>(0x88))
        return CL_NEEDS_ESCAPE;
    switch (c) {
    case '\t': case ' ': case '&': case ';': case '<': case '>': case '|':
        return base ? CL_DELIMITER : CL_WORD;
    case '\n':
        return CL_NEWLINE;
    // A quoted "*" is stored as C_ESCAPE and "*", a bare one as "*" alone, so the stored text
    // still tells the two apart once the word has been read.
    case '!': case '*': case '-': case '/': case ':': case '=': case '?': case '[': case ']':
    case '~':
        return (dq || sq) ? CL_NEEDS_ESCAPE : CL_WORD;
    case '"':
        return base ? CL_DQUOTE : dq ? CL_ENDQUOTE : CL_WORD;
    case '\'':
        return base ? CL_SQUOTE : sq ? CL_ENDQUOTE : CL_WORD;
    case '$':
        return sq ? CL_WORD : CL_DOLLAR;
    case '(':
        return base ? CL_DELIMITER : ar ? CL_LPAREN : CL_WORD;
    case ')':
        return base ? CL_DELIMITER : ar ? CL_RPAREN : CL_WORD;
    case '\\':
        return sq ? CL_NEEDS_ESCAPE : CL_BACKSLASH;
    case '`':
        return sq ? CL_WORD : CL_BACKQUOTE;
    case '}':
        return sq ? CL_WORD : CL_ENDVAR;
    default:
        return CL_WORD;
    }
}

// Indexed by mode and character + 130 (END_OF_INPUT .. 127).
struct ClassTable {
    // The lowest character value is -130 and the highest 127, which makes 258 columns: column 0 is
    // -130 and column 257 is 127.
    CharClass t[4][258];
    constexpr ClassTable() : t{}
    {
        for (int m = 0; m < 4; m++)
            for (int i = 0; i < 258; i++)
                t[m][i] = classify(m, i - 130);
    }
};
constexpr ClassTable class_table;

inline CharClass class_of(int mode, int c)
{
    // The character must be a signed value of at most 127. A byte passed as 200 would give column
    // 330, past the end of the row.
    return class_table.t[mode][c + 130];
}

// The ends_list flag stops parse_list in modes 0 and 2; the top-level mode looks for the end of
// input instead.
struct TokenInfo {
    const char *name;
    bool ends_list;
};
// A token's kind is its index here, so the rows of tokens.def must stand in the order of the token
// kinds.
constexpr std::array<TokenInfo, TOKEN_KIND_COUNT> tokens{{
#define TOKEN(kind, text, ends_list) {text, ends_list},
#include "shell/tokens.def"
#undef TOKEN
}};
// Kinds from here to the end of the table count as reserved words. The bisection relies on that,
// and so does the pattern check in parse_cmd.
constexpr int FIRST_KEYWORD = T_NOT;

constexpr bool keywords_sorted()
{
    // The comparison is strict, so a name entered twice fails the build just as a misplaced one
    // does.
    for (int i = FIRST_KEYWORD + 1; i < TOKEN_KIND_COUNT; i++)
        if (!(std::string_view(tokens[i - 1].name) < std::string_view(tokens[i].name)))
            return false;
    return true;
}
static_assert(keywords_sorted(), "reserved words are found by bisection");

int find_keyword(const char *word)
{
    // The search covers the half-open range from lo up to but not including hi. It ends when the
    // range is empty, and the index found is itself the token kind.
    int lo = FIRST_KEYWORD, hi = TOKEN_KIND_COUNT;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        int r = strcmp(tokens[mid].name, word);
        if (r == 0)
            return mid;
        if (r < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// A here-document's body starts only after the newline that ends the operator's line. Until then
// this record ties the delimiter to the redirection node that will receive the body.
struct PendingHereDoc {
    PendingHereDoc *next;
    RedirNode *node;
    char *delimiter;
    bool strip_tabs;
};

// State shared by the token reader and the grammar. The word fields describe the last word read
// and are overwritten by the next one, so the grammar must pick them up with make_word before
// reading on.
struct Parser {
    int last_token = T_EOF;
    char *word_text = nullptr;
    bool word_quoted = false;
    NodeList *word_substs = nullptr;
    // Set by read_word when it returns T_REDIR. The grammar links the node into its list, and
    // parse_redirect_target fills in the target.
    RedirNode *last_redir = nullptr;
    // The here-document whose operator has been read but whose delimiter has not. It joins the
    // pending list once the delimiter is known.
    PendingHereDoc *building = nullptr;
    PendingHereDoc *pending = nullptr;
    // Makes raw_token return last_token once more. There is room for one token only, and the word
    // fields still belong to it.
    bool push_back = false;
    // These apply to the next read_token alone, which clears them, so the grammar sets them again
    // before each token that needs them.
    int check_flags = 0;
    bool prompting = false;
    // Puts off the continuation prompt after a newline until another token or here-document body
    // is really wanted, so a finished command does not ask for more.
    bool prompt_needed = false;
    // While set, an unclosed quote at the end of the text is accepted instead of being reported.
    bool in_old_backquote = false;
    int line = 1;
    int start_line = 1;
    int depth = 0;
};
Parser p;

template <typename T>
T *new_node(NodeKind kind)
{
    // The braces zero the node, and the grammar relies on it: next pointers, redirection lists and
    // optional parts that it does not set must be null. No destructor runs for arena memory.
    T *n = new (arena_alloc(sizeof(T))) T{};
    n->kind = kind;
    return n;
}

bool is_letter(int c)
{
    // Plain ASCII ranges, so the answer does not depend on the locale, and negative values such as
    // the end marks are not letters.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}
bool is_special_param(int c)
{
    return c == '!' || c == '#' || c == '$' || c == '*' || c == '-' || c == '?' || c == '@' ||
           is_digit(c);
}

[[noreturn]] void syntax_error(const char *message)
{
    raise_error("syntax error: %s", message);
}

// A negative argument leaves out the "(expecting ...)" part. The two names are formatted by
// separate calls because token_display_name returns one static buffer for quoted names; in a
// single call both could show the same token.
[[noreturn]] void syntax_error_expecting(int expected)
{
    char message[64];
    int n = snprintf(message, sizeof message, "%s unexpected", token_display_name(p.last_token));
    // A length of 64 or more means that the first part was cut short. Without this test the
    // remaining size would wrap round to a huge value.
    if (expected >= 0 && n >= 0 && static_cast<size_t>(n) < sizeof message)
        snprintf(message + n, sizeof message - static_cast<size_t>(n), " (expecting %s)",
                 token_display_name(expected));
    syntax_error(message);
}

struct NestingGuard {
    NestingGuard()
    {
        // A constructor that throws gets no destructor call, so the count is reset here. The
        // guards further out then unwind with the count at 0, and the test in the destructor keeps
        // it from going negative.
        if (++p.depth > MAX_NESTING) {
            p.depth = 0;
            syntax_error("nesting too deep");
        }
    }
    ~NestingGuard()
    {
        if (p.depth > 0)
            p.depth--;
    }
};

int read_word(int c, int mode, const char *delimiter, bool strip_tabs);
int read_token();
Node *parse_list(int mode);
Node *parse_cmd();

// ---------------------------------------------------------------------------------------------
// Token reader.

// The next character with any line continuations before it removed, inside operators and
// parameter names, where the word reader's own backslash rule does not apply.
int next_char_joined()
{
    // With this, "&", a backslash, a newline and "&" read as the one operator "&&".
    for (;;) {
        int c = next_char();   // reads the next line when the last one is used up
        if (c != '\\')
            return c;
        // The backslash goes back before the check, so when no continuation follows it is read
        // again and returned as an ordinary character.
        unget_char();
        if (!skip_line_continuation())
            return next_char();
        p.line++;
        if (p.prompting)
            set_prompt(2);
    }
}

int raw_token()
{
    // A word handed back this way still goes through the keyword and alias checks of read_token,
    // under the flags then in force. A token already recognised as a keyword comes back as that
    // keyword.
    if (p.push_back) {
        p.push_back = false;
        return p.last_token;
    }
    if (p.prompt_needed) {
        set_prompt(2);
        p.prompt_needed = false;
    }
    p.start_line = p.line;
    for (;;) {
        int c = next_char();
        switch (c) {
        case ' ': case '\t': case END_OF_ALIAS:
            continue;
        case '#':
            do
                c = next_char();
            while (c != '\n' && c != END_OF_INPUT);
            // The newline is not part of the comment: it goes back so that the next turn returns
            // T_NEWLINE. The end of input goes back likewise and gives T_EOF.
            unget_char();
            continue;
        case '\\':
            if (next_char() == '\n') {
                // The token has not begun yet, so its starting line moves on along with the
                // current line.
                p.start_line = ++p.line;
                if (p.prompting)
                    set_prompt(2);
                continue;
            }
            // read_word handles the backslash itself and must see the character after it. So "\#"
            // starts a word instead of a comment.
            unget_char();
            return read_word('\\', MODE_BASE, nullptr, false);
        case END_OF_INPUT:
            return T_EOF;
        case '\n':
            p.line++;
            if (p.prompting)
                p.prompt_needed = true;
            return T_NEWLINE;
        case '(':
            return T_LPAREN;
        case ')':
            return T_RPAREN;
        case '&':
            if (next_char_joined() == '&')
                return T_AND;
            // A character that does not complete the double operator belongs to the next token:
            // "&;" gives T_AMP and then T_SEMI.
            unget_char();
            return T_AMP;
        case '|':
            if (next_char_joined() == '|')
                return T_OR;
            unget_char();
            return T_PIPE;
        case ';':
            if (next_char_joined() == ';')
                return T_DSEMI;
            unget_char();
            return T_SEMI;
        default:
            // "<" and ">" come here as well, because a digit before them belongs to the
            // redirection and read_word is what sees both.
            return read_word(c, MODE_BASE, nullptr, false);
        }
    }
}

void read_heredoc_bodies()
{
    PendingHereDoc *h = p.pending;
    // The list is detached first. A $(...) inside a body parses a list of its own, which reads
    // pending bodies at its newlines and would otherwise start on these again.
    p.pending = nullptr;
    for (; h; h = h->next) {
        if (p.prompt_needed) {
            set_prompt(2);
            p.prompt_needed = false;
        }
        // A literal body is read as if in single quotes, so "$" and backquotes are plain text. An
        // expanding one follows the rules of double quotes.
        int mode = h->node->kind == N_HEREDOC_LITERAL ? MODE_SQUOTE : MODE_DQUOTE;
        read_word(next_char(), mode, h->delimiter, h->strip_tabs);
        auto *w = new_node<WordNode>(N_WORD);
        w->text = p.word_text;
        w->substs = p.word_substs;
        h->node->target = w;
    }
}

int read_token()
{
    // A copy, so that the keyword and newline checks still hold for the text of an alias after the
    // loop goes round.
    const int flags = p.check_flags;
    int t;
    for (;;) {
        t = raw_token();
        if (flags & CHECK_NEWLINES) {
            while (t == T_NEWLINE) {
                // The newline may end a line with a here-document on it, as in "cat <<E |". Its
                // body comes before the token wanted here.
                read_heredoc_bodies();
                t = raw_token();
            }
        }
        // Quoting any part of a word, as in "\if", keeps it from being a reserved word or an
        // alias.
        if (t != T_WORD || p.word_quoted)
            break;
        if (flags & CHECK_KEYWORD) {
            int k = find_keyword(p.word_text);
            if (k >= 0) {
                t = k;
                break;
            }
        }
        // This reads the live flags, not the copy, so a request made through
        // parser_request_alias_check while the token was being read counts too.
        if (p.check_flags & CHECK_ALIAS) {
            AliasEntry *a = alias_lookup(p.word_text);
            // An alias whose text is still being read is not expanded again, so ls defined as "ls
            // -l" does not loop. An empty value has nothing to push: the word disappears and the
            // next token is taken.
            if (a && !(a->flags & ALIAS_IN_USE)) {
                if (*a->value)
                    push_alias_text(a->value, a);
                continue;
            }
        }
        break;
    }
    p.check_flags = 0;
    return p.last_token = t;
}

int peek_token()
{
    // Reading clears the check flags, so they affect the token peeked at and not the later read of
    // it, unless they are set again.
    int t = read_token();
    p.push_back = true;
    return t;
}

// ---------------------------------------------------------------------------------------------
// Word reader.

struct WordState {
    // The write position in the arena's growing string. put replaces it with what the arena
    // returns, so a place to come back to is kept as an offset from arena_string_start().
    char *out;
    int mode;
    // Kept apart from the mode because arithmetic within double quotes changes the mode while the
    // text is still quoted.
    bool in_dq;
    // Set by quotes and by a backslash before a character. Such a word is not a keyword or an
    // alias, nor can it be the descriptor digit of a redirection.
    bool quoted = false;
    bool heredoc;
    int var_nest = 0;
    // How many of the open ${...} were begun within double quotes or arithmetic. While it is above
    // 0, a closing quote does not leave double-quote mode.
    int dq_var_nest = 0;
    int arith_nest = 0;
    // Plain parentheses open within the arithmetic. They are matched first, so in "$(((1+2)))" the
    // first ")" pairs with the inner "(" and the next two end the arithmetic.
    int arith_paren = 0;
    int arith_saved_mode = MODE_BASE;
    int arith_var_nest = 0;   // var_nest where the outermost arithmetic began
    NodeList *substs = nullptr;
    // Starts out pointing into this same object, so a WordState must be passed by reference: a
    // copy would append to the original's list.
    NodeList **subst_tail = &substs;
};

inline void put(WordState &w, int c)
{
    w.out = arena_put_char(w.out, c);
}

// At the start of a body line: is this line the delimiter? If not, what was read goes back.
bool heredoc_line_ends(int &c, const char *delimiter, bool strip_tabs)
{
    while (c == END_OF_ALIAS)
        c = next_char();
    // Tabs are dropped before the comparison, and the caller's character moves on with them, so
    // body lines lose their leading tabs as well as the delimiter's line.
    if (strip_tabs)
        while (c == '\t')
            c = next_char();
    if (!delimiter[0] && c == '\n') {   // an empty delimiter: an empty line ends the body
        p.line++;
        if (p.prompting)
            p.prompt_needed = true;
        return true;
    }
    // Only a line whose first character matches is worth reading ahead. For the others nothing has
    // to be put back.
    if (c != static_cast<signed char>(delimiter[0]))
        return false;
    char look[MAX_DELIMITER + 2];
    int n = 0;
    for (int i = 0; i < MAX_DELIMITER; i++) {
        int d = next_char();
        if (d == END_OF_INPUT)
            break;
        if (d == END_OF_ALIAS)
            continue;
        look[n++] = static_cast<char>(d);
        if (d == '\n')
            break;
    }
    // For the delimiter "EOF" the caller holds "E" and rest is 2, so the line matches when look is
    // "OF" and a newline, n being 3. The line "EOFX" gives n = 4 and stays in the body.
    size_t rest = strlen(delimiter + 1);
    if (static_cast<size_t>(n) == rest + 1 && look[n - 1] == '\n' &&
        memcmp(look, delimiter + 1, rest) == 0) {
        p.line++;
        if (p.prompting)
            p.prompt_needed = true;
        return true;
    }
    // The first character is not pushed back, because the caller still holds it in c and handles
    // it next. The copy is handed to push_plain_text and not freed here.
    if (n > 0) {
        char *again = static_cast<char *>(sh_malloc(static_cast<size_t>(n) + 1));
        memcpy(again, look, static_cast<size_t>(n));
        again[n] = '\0';
        push_plain_text(again);
    }
    return false;
}

void read_dollar(WordState &w);
void read_command_substitution(WordState &w, bool old_style);

// Takes the first character already read and returns T_WORD or T_REDIR. A delimiter that is not
// null, even an empty one, means a here-document body: spaces do not end it, and its lines are
// checked against the delimiter.
int read_word(int c, int start_mode, const char *delimiter, bool strip_tabs)
{
    WordState w;
    w.out = arena_string_start();
    w.mode = start_mode;
    w.in_dq = start_mode == MODE_DQUOTE;
    w.heredoc = delimiter != nullptr;
    bool line_start = w.heredoc;
    for (;;) {
        if (line_start) {
            line_start = false;
            if (heredoc_line_ends(c, delimiter, strip_tabs)) {
                // the delimiter ends the body as the end of input would
                if (w.mode == MODE_ARITH)
                    syntax_error("Missing '))'");
                break;
            }
        }
        switch (class_of(w.mode, c)) {
        case CL_WORD:
            put(w, c);
            break;
        case CL_NEWLINE:
            if (w.mode == MODE_BASE)
                goto end_word;
            // Outside base mode a newline is part of the text. In a here-document it also means
            // that the next character may begin the delimiter.
            put(w, c);
            p.line++;
            if (p.prompting)
                set_prompt(2);
            line_start = w.heredoc;
            break;
        case CL_BACKSLASH: {
            int d = next_char();
            while (d == END_OF_ALIAS)
                d = next_char();
            // A backslash with nothing after it stands for itself. The end of input goes back so
            // that the next turn meets it as CL_EOF.
            if (d == END_OF_INPUT) {
                put(w, C_ESCAPE);
                put(w, '\\');
                unget_char();
            } else if (d == '\n') {
                // Joined lines leave nothing in the word. In a here-document line_start stays
                // false, so the continued line is not compared with the delimiter.
                p.line++;
                if (p.prompting)
                    set_prompt(2);
            } else {
                // Within double quotes the backslash is dropped only before another backslash, a
                // backquote, a dollar sign or a double quote: "\$" keeps just "$", while "\b"
                // keeps both characters. In a here-document it stays before a double quote too.
                if (w.in_dq && d != '\\' && d != '`' && d != '$' && (d != '"' || w.heredoc)) {
                    put(w, C_ESCAPE);
                    put(w, '\\');
                }
                // A character after a backslash is as literal as one in single quotes, so the
                // single-quote row decides whether it needs an escape.
                if (class_of(MODE_SQUOTE, d) == CL_NEEDS_ESCAPE)
                    put(w, C_ESCAPE);
                put(w, d);
                w.quoted = true;
            }
            break;
        }
        case CL_SQUOTE:
            w.mode = MODE_SQUOTE;
            // The quote leaves a mark in the text, so a word written as '' is two marks long and
            // not empty.
            if (!w.heredoc)
                put(w, C_QUOTE);
            break;
        case CL_DQUOTE:
            w.mode = MODE_DQUOTE;
            w.in_dq = true;
            if (!w.heredoc)
                put(w, C_QUOTE);
            break;
        case CL_ENDQUOTE:
            // A quote in the plain text of a here-document is an ordinary character. It acts as a
            // quote only within ${...} or arithmetic.
            if (w.heredoc && w.var_nest == 0 && w.arith_nest == 0) {
                put(w, c);
                break;
            }
            // In "${x-"a"}" the quotes around a arrive with dq_var_nest at 1, so they leave their
            // marks and the mode stays. The "}" brings the count back to 0, and the last quote
            // returns to base mode.
            if (w.dq_var_nest == 0) {
                w.mode = MODE_BASE;
                w.in_dq = false;
            }
            w.quoted = true;
            if (!w.heredoc)
                put(w, C_QUOTE);
            break;
        case CL_DOLLAR:
            read_dollar(w);
            break;
        case CL_BACKQUOTE:
            read_command_substitution(w, true);
            break;
        case CL_ENDVAR:
            // Inside arithmetic a "}" closes only a ${...} begun within it: one begun outside
            // would end in the middle of the arithmetic and leave its start mark unmatched.
            if (w.var_nest > 0 && (w.arith_nest == 0 || w.var_nest > w.arith_var_nest)) {
                w.var_nest--;
                if (w.dq_var_nest > 0)
                    w.dq_var_nest--;
                put(w, C_ENDVAR);
            } else {
                put(w, c);
            }
            break;
        case CL_LPAREN:
            put(w, c);
            w.arith_paren++;
            break;
        case CL_RPAREN:
            if (w.arith_paren > 0) {
                put(w, c);
                w.arith_paren--;
                break;
            }
            // A "))" inside a ${...} begun within the arithmetic belongs to that word: closing the
            // arithmetic there would leave its end mark where an unused word can skip it.
            if (w.arith_nest == 1 && w.var_nest > w.arith_var_nest) {
                put(w, ')');
                break;
            }
            // A lone ")" with no open parenthesis does not end the arithmetic: it is kept as text,
            // and the character after it goes back.
            if (next_char() != ')') {
                unget_char();
                put(w, ')');
                break;
            }
            // Only the outermost "))" writes the end mark. An inner arithmetic becomes a pair of
            // parentheses, so "$((1+$((2))))" is stored as 1+(2) between the two marks.
            if (--w.arith_nest == 0) {
                put(w, C_ENDARITH);
                w.mode = w.arith_saved_mode;
                w.in_dq = w.mode == MODE_DQUOTE;
            } else {
                put(w, ')');
            }
            break;
        case CL_NEEDS_ESCAPE:
            // The body of a literal here-document is stored as it stands, without escapes.
            if (!(w.heredoc && !w.in_dq))
                put(w, C_ESCAPE);
            put(w, c);
            break;
        case CL_DELIMITER:
            // Within an unquoted ${...} these characters belong to the word, as the space does in
            // ${x-a b}. The end of an alias's text is dropped there.
            if (w.var_nest == 0)
                goto end_word;
            if (c != END_OF_ALIAS)
                put(w, c);
            break;
        case CL_IGNORE:
            break;
        case CL_EOF:
            if (w.mode == MODE_ARITH)
                syntax_error("Missing '))'");
            // The end of input is accepted for a here-document, whose delimiter may be absent, and
            // for the collected text of old-style backquotes.
            if (w.mode != MODE_BASE && !p.in_old_backquote && !w.heredoc)
                syntax_error("Unterminated quoted string");
            goto end_word;
        }
        c = next_char();
    }
end_word:
    if (w.var_nest > 0) {
        // The error is placed at the line where the text ran out, not where the word began.
        p.start_line = p.line;
        syntax_error("Missing '}'");
    }
    put(w, '\0');
    // The write position is one past the terminating null, hence the 1 taken off.
    size_t len = static_cast<size_t>(w.out - arena_string_start()) - 1;
    char *text = arena_string_start();
    if (!w.heredoc) {
        // Before "<" or ">" only an empty text or a single unquoted digit makes a redirection.
        // "2>x" redirects descriptor 2, while in "12>x" and "\2>x" the characters before ">" are a
        // word of their own and ">" is read again later.
        if ((c == '<' || c == '>') && !w.quoted && (len == 0 || (len == 1 && is_digit(text[0])))) {
            int fd = len == 1 ? text[0] - '0' : -1;
            // the word's bytes are not kept: the redirection node is carved from the arena
            auto *r = new_node<RedirNode>(N_REDIR_OUTPUT);
            r->source_fd = 0;
            if (c == '>') {
                r->fd = 1;
                int d = next_char_joined();
                if (d == '>')
                    r->kind = N_REDIR_APPEND;
                else if (d == '|')
                    r->kind = N_REDIR_CLOBBER;
                else if (d == '&')
                    r->kind = N_DUP_OUTPUT;
                else {
                    unget_char();
                    r->kind = N_REDIR_OUTPUT;
                }
            } else {
                r->fd = 0;
                int d = next_char_joined();
                if (d == '<') {
                    // The kind is provisional: parse_redirect_target changes it to
                    // N_HEREDOC_EXPAND when the delimiter turns out to be unquoted.
                    r->kind = N_HEREDOC_LITERAL;
                    auto *h = static_cast<PendingHereDoc *>(arena_alloc(sizeof(PendingHereDoc)));
                    *h = PendingHereDoc{nullptr, r, nullptr, false};
                    p.building = h;
                    if (next_char_joined() == '-')
                        h->strip_tabs = true;
                    else
                        unget_char();
                } else if (d == '>') {
                    r->kind = N_REDIR_READ_WRITE;
                } else if (d == '&') {
                    r->kind = N_DUP_INPUT;
                } else {
                    unget_char();
                    r->kind = N_REDIR_INPUT;
                }
            }
            // A digit written before the operator replaces the default, which is 1 for output and
            // 0 for input.
            if (fd >= 0)
                r->fd = fd;
            p.last_redir = r;
            return T_REDIR;
        }
        // The character that ended the word belongs to the next token. A here-document body skips
        // this, because its delimiter line has been used up.
        unget_char();
    }
    p.word_text = arena_finish_string(w.out);
    p.word_quoted = w.quoted;
    p.word_substs = w.substs;
    return T_WORD;
}

// After a dollar sign: a parameter, arithmetic or a new-style command substitution.
void read_dollar(WordState &w)
{
    int c = next_char_joined();
    // A dollar sign that begins no expansion is plain text, as in "a$ b", and the character after
    // it is read again by the caller.
    if (c == END_OF_INPUT || c == END_OF_ALIAS ||
        (c != '{' && c != '(' && !is_letter(c) && !is_special_param(c))) {
        put(w, '$');
        unget_char();
        return;
    }
    if (c == '(') {
        if (next_char_joined() == '(') {
            if (++w.arith_nest == 1) {
                w.arith_saved_mode = w.mode;
                w.arith_var_nest = w.var_nest;
                put(w, C_ARITH);
                // The character after the mark records whether the arithmetic stood within double
                // quotes.
                put(w, w.in_dq ? '"' : ' ');
                w.mode = MODE_ARITH;
                if (w.arith_nest > MAX_NESTING)
                    syntax_error("nesting too deep");
            } else {
                put(w, '(');
            }
            return;
        }
        unget_char();
        read_command_substitution(w, false);
        return;
    }
    // The stored form is C_VAR, a subtype byte, the name and "=", followed by the word and
    // C_ENDVAR when there is an operator. ${x:-a} gives C_VAR, SUB_DEFAULT with SUB_COLON, "x=a"
    // and C_ENDVAR, while $x stops after the "=".
    put(w, C_VAR);
    // The subtype is known only after the name has been read, so a placeholder goes in and its
    // offset is kept for overwriting it below.
    size_t type_at = static_cast<size_t>(w.out - arena_string_start());
    put(w, SUB_NORMAL);
    int subtype = SUB_NORMAL;
    bool braced = c == '{';
    bool length_form = false;
    if (braced) {
        c = next_char_joined();
        // ${#x} asks for a length, while ${#} names a parameter. The character after "#" decides
        // between them, and for ${#} it has used up the closing brace.
        if (c == '#') {
            length_form = true;
            c = next_char_joined();
            if (c == '}')
                c = '#';   // ${#}: the parameter #
            else
                subtype = SUB_LENGTH;
        }
    }
    if (is_letter(c)) {
        do {
            put(w, c);
            c = next_char_joined();
        } while (is_letter(c) || is_digit(c));
    } else if (is_digit(c)) {
        do {
            put(w, c);
            c = next_char_joined();
        } while (is_digit(c));
    } else if (is_special_param(c)) {
        put(w, c);
        c = next_char_joined();
    } else {
        syntax_error("Bad substitution");
    }
    put(w, '=');
    if (braced && !length_form) {
        if (c == '%' || c == '#') {
            // A doubled "%" or "#" selects the longest match; otherwise the second character is
            // the start of the pattern and goes back.
            int d = next_char_joined();
            if (d == c)
                subtype = c == '%' ? SUB_TRIM_RIGHT_MAX : SUB_TRIM_LEFT_MAX;
            else {
                unget_char();
                subtype = c == '%' ? SUB_TRIM_RIGHT : SUB_TRIM_LEFT;
            }
        } else {
            int colon = 0;
            if (c == ':') {
                colon = SUB_COLON;
                c = next_char_joined();
            }
            switch (c) {
            case '}': subtype = SUB_NORMAL; break;
            case '-': subtype = SUB_DEFAULT; break;
            case '+': subtype = SUB_ALTERNATE; break;
            case '?': subtype = SUB_ERROR; break;
            case '=': subtype = SUB_ASSIGN; break;
            default: syntax_error("Bad substitution");
            }
            if (subtype != SUB_NORMAL)   // ${x:} is ${x}
                subtype |= colon;
        }
    } else {
        // For $x this returns the character after the name. For ${#x} it returns the "}", which
        // read_word then turns into the end mark.
        unget_char();
    }
    if (w.in_dq || w.arith_nest > 0)
        subtype |= SUB_QUOTED;
    arena_string_start()[type_at] = static_cast<char>(subtype);
    // A plain ${x} has already consumed its brace. The other forms stay open: read_word reads what
    // follows, and the matching "}" lowers the counts raised here.
    if ((subtype & SUB_TYPE_MASK) != SUB_NORMAL) {
        if (++w.var_nest > MAX_NESTING)
            syntax_error("nesting too deep");
        if (w.in_dq || w.arith_nest > 0)
            w.dq_var_nest++;
    }
}

// Old style `...` or new style $(...): the commands become the next entry of the word's list.
void read_command_substitution(WordState &w, bool old_style)
{
    NestingGuard guard;
    // The unfinished word lies in the arena's growing string, which the nested parse uses for its
    // own words. Its bytes wait on the heap and are put back afterwards; both the normal and the
    // error path free them.
    size_t saved_len = static_cast<size_t>(w.out - arena_string_start());
    char *saved = static_cast<char *>(sh_malloc(saved_len + 1));
    memcpy(saved, arena_string_start(), saved_len);
    const bool saved_prompting = p.prompting;
    const bool saved_old = p.in_old_backquote;
    // The nested parse clears the flags, but read_token still looks at them for the alias check
    // once the outer word is complete.
    const int saved_flags = p.check_flags;
    try {
        auto *cell = static_cast<NodeList *>(arena_alloc(sizeof(NodeList)));
        cell->next = nullptr;
        cell->node = nullptr;
        *w.subst_tail = cell;
        // Cells are appended as the substitutions are met, so their order is that of the C_BACKQ
        // marks in the word's text.
        w.subst_tail = &cell->next;
        if (old_style) {
            const int first_line = p.line;
            char *q = arena_string_start();
            for (;;) {
                int c = next_char();
                if (c == '`')
                    break;
                if (c == END_OF_INPUT || c == END_OF_ALIAS) {
                    p.start_line = p.line;
                    syntax_error("EOF in backquote substitution");
                }
                if (c == '\n') {
                    p.line++;
                    if (p.prompting)
                        p.prompt_needed = true;
                } else if (c == '\\') {
                    int d = next_char();
                    if (d == '\n') {
                        p.line++;
                        continue;
                    }
                    // One level of backslashes is removed while collecting, which is how nesting
                    // works: `echo \`pwd\`` leaves the text echo `pwd` for the inner parse.
                    if (d == '\\' || d == '`' || d == '$' || (d == '"' && w.in_dq)) {
                        c = d;
                    } else {
                        q = arena_put_char(q, '\\');
                        if (d == END_OF_INPUT || d == END_OF_ALIAS) {
                            // The end goes back so that the next turn of the loop reports the
                            // missing backquote.
                            unget_char();
                            continue;
                        }
                        c = d;
                    }
                }
                q = arena_put_char(q, c);
            }
            q = arena_put_char(q, '\0');
            char *text = arena_finish_string(q);
            // The text is parsed with the lines it came from; popping it restores the line
            // after the closing backquote, since the collection above counted its newlines.
            input_from_string(text);
            set_parser_line(first_line);
            // The whole text has been collected already, so parsing it must not ask the user for
            // another line.
            p.prompting = false;
            p.in_old_backquote = true;
        }
        // Mode 2 allows an empty list, so $() leaves the node null.
        cell->node = parse_list(2);
        if (old_style) {
            // A closing word the list did not take ("fi" in `fi`) is an error, not dropped.
            if (read_token() != T_EOF)
                syntax_error_expecting(-1);
            pop_input();
            p.push_back = false;
        } else if (read_token() != T_RPAREN) {
            syntax_error_expecting(T_RPAREN);
        }
    } catch (...) {
        free(saved);
        p.prompting = saved_prompting;
        p.in_old_backquote = saved_old;
        throw;
    }
    p.prompting = saved_prompting;
    p.in_old_backquote = saved_old;
    p.check_flags = saved_flags;
    // Writing starts again at the beginning of the string, over whatever the nested parse left
    // there, and w.out continues after the restored bytes.
    w.out = arena_put_bytes(arena_string_start(), saved, saved_len);
    free(saved);
    put(w, (w.in_dq || w.arith_nest > 0) ? C_BACKQ_QUOTED : C_BACKQ);
}

// ---------------------------------------------------------------------------------------------
// Grammar.

void expect(int kind)
{
    if (read_token() != kind)
        syntax_error_expecting(kind);
}

WordNode *make_word()
{
    auto *w = new_node<WordNode>(N_WORD);
    w->text = p.word_text;
    w->substs = p.word_substs;
    return w;
}

bool has_marker(const char *s)
{
    for (; *s; s++) {
        unsigned char b = static_cast<unsigned char>(*s);
        // An escaped byte is literal even when it has the value of a mark, so both are passed
        // over.
        if (b == MARK_ESCAPE) {
            if (!*++s)
                break;
            continue;
        }
        if (b == MARK_VAR || b == MARK_ENDVAR || b == MARK_BACKQ || b == (MARK_BACKQ | 1) ||
            b == MARK_ARITH || b == MARK_ENDARITH)
            return true;
    }
    return false;
}

// The word after a redirection operator.
void parse_redirect_target()
{
    if (read_token() != T_WORD)
        syntax_error_expecting(-1);
    RedirNode *r = p.last_redir;
    if (r->kind == N_HEREDOC_LITERAL) {
        PendingHereDoc *h = p.building;
        p.building = nullptr;
        if (!p.word_quoted)
            r->kind = N_HEREDOC_EXPAND;
        size_t len = strlen(p.word_text);
        // The length is that of the stored text, marks included. A delimiter written as ''
        // therefore passes with length 2 and becomes empty in the loop below; an empty line then
        // ends its body.
        if (has_marker(p.word_text) || len == 0 || len > MAX_DELIMITER)
            syntax_error("Illegal eof marker for << redirection");
        char *d = p.word_text;
        char *out = d;
        // The quote marks and escapes are removed in place, which works because out cannot get
        // ahead of s.
        for (const char *s = d; *s; s++) {
            if (*s == C_QUOTE)
                continue;
            if (*s == C_ESCAPE) {
                if (!*++s)
                    break;
            }
            *out++ = *s;
        }
        *out = '\0';
        h->delimiter = d;
        // Appended at the end, since the bodies follow one another in the order of their
        // operators.
        PendingHereDoc **pp = &p.pending;
        while (*pp)
            pp = &(*pp)->next;
        *pp = h;
    } else if (r->kind == N_DUP_OUTPUT || r->kind == N_DUP_INPUT) {
        const char *t = p.word_text;
        // "2>&1" stores 1 and ">&-" stores -1. Anything else, such as ">&$fd" or a number of two
        // digits, is kept as a word in target.
        if (is_digit(t[0]) && t[1] == '\0')
            r->source_fd = t[0] - '0';
        else if (t[0] == '-' && t[1] == '\0')
            r->source_fd = -1;
        else
            r->target = make_word();
    } else {
        r->target = make_word();
    }
}

Node *parse_simple()
{
    WordNode *args = nullptr, **args_tail = &args;
    WordNode *assigns = nullptr, **assigns_tail = &assigns;
    RedirNode *redirs = nullptr, **redirs_tail = &redirs;
    bool saw_word = false;
    for (;;) {
        // Assignments and redirections do not end the search for the command name, so aliases are
        // still checked after them; its arguments are not checked.
        p.check_flags = saw_word ? 0 : CHECK_ALIAS;
        int t = read_token();
        if (t == T_WORD) {
            WordNode *w = make_word();
            const char *e = name_end(p.word_text);
            // Only words before the command name can be assignments: in "a=1 cmd b=2" the last
            // word is an argument. The test against the start of the text rejects "=x", which has
            // no name.
            if (!saw_word && e != p.word_text && *e == '=') {
                *assigns_tail = w;
                assigns_tail = &w->next;
            } else {
                *args_tail = w;
                args_tail = &w->next;
                saw_word = true;
            }
        } else if (t == T_REDIR) {
            *redirs_tail = p.last_redir;
            redirs_tail = &p.last_redir->next;
            parse_redirect_target();
        } else if (t == T_LPAREN && args && !args->next && !assigns && !redirs) {
            if (read_token() != T_RPAREN)
                syntax_error_expecting(T_RPAREN);
            if (!is_valid_name(args->text) || is_special_builtin(args->text))
                syntax_error("Bad function name");
            auto *f = new_node<FunctionNode>(N_FUNCTION_DEF);
            f->name = args->text;
            f->substs = args->substs;
            // The body may begin on a later line, and it is a single command with its own
            // redirections.
            p.check_flags = CHECK_ALIAS | CHECK_KEYWORD | CHECK_NEWLINES;
            f->body = parse_cmd();
            return f;
        } else {
            p.push_back = true;
            break;
        }
    }
    auto *n = new_node<SimpleNode>(N_SIMPLE);
    n->assigns = assigns;
    n->words = args;
    n->redirs = redirs;
    return n;
}

Node *parse_cmd()
{
    NestingGuard guard;
    Node *n;
    int t = read_token();
    switch (t) {
    case T_IF: {
        auto *top = new_node<IfNode>(N_IF);
        top->cond = parse_list(0);
        expect(T_THEN);
        top->then_part = parse_list(0);
        // Each elif becomes an IfNode in the else_part of the one before, and tail follows the
        // innermost. A final else is therefore attached to the last elif, and the single "fi"
        // closes the whole chain.
        IfNode *tail = top;
        while ((t = read_token()) == T_ELIF) {
            auto *e = new_node<IfNode>(N_IF);
            tail->else_part = e;
            e->cond = parse_list(0);
            expect(T_THEN);
            e->then_part = parse_list(0);
            tail = e;
        }
        if (t == T_ELSE) {
            tail->else_part = parse_list(0);
            t = read_token();
        }
        if (t != T_FI)
            syntax_error_expecting(T_FI);
        n = top;
        break;
    }
    case T_WHILE:
    case T_UNTIL: {
        auto *loop = new_node<BinaryNode>(t == T_WHILE ? N_WHILE : N_UNTIL);
        loop->left = parse_list(0);
        expect(T_DO);
        loop->right = parse_list(0);
        expect(T_DONE);
        n = loop;
        break;
    }
    case T_FOR: {
        if (read_token() != T_WORD || p.word_quoted || !is_valid_name(p.word_text))
            syntax_error("Bad for loop variable");
        auto *f = new_node<ForNode>(N_FOR);
        f->var = p.word_text;
        p.check_flags = CHECK_KEYWORD | CHECK_ALIAS;
        t = read_token();
        if (t == T_IN) {
            WordNode **tail = &f->words;
            // No check flags are set for these words, so reserved words are plain text here: "for
            // i in do done" loops over two words.
            while ((t = read_token()) == T_WORD) {
                *tail = make_word();
                tail = &(*tail)->next;
            }
            if (t != T_NEWLINE && t != T_SEMI)
                syntax_error_expecting(-1);
        } else {
            // With no "in", the loop runs over the positional parameters. The text is the form
            // read_dollar writes for $@ within double quotes.
            static const char all_params[] = {C_VAR, static_cast<char>(SUB_NORMAL | SUB_QUOTED),
                                              '@', '=', '\0'};
            auto *w = new_node<WordNode>(N_WORD);
            w->text = arena_copy_string(all_params);
            f->words = w;
            // In "for x do" the token just read is the "do" itself, which expect must see again.
            if (t != T_NEWLINE && t != T_SEMI)
                p.push_back = true;
        }
        p.check_flags = CHECK_ALIAS | CHECK_KEYWORD | CHECK_NEWLINES;
        expect(T_DO);
        f->body = parse_list(0);
        expect(T_DONE);
        n = f;
        break;
    }
    case T_CASE: {
        if (read_token() != T_WORD)
            syntax_error_expecting(T_WORD);
        auto *c = new_node<CaseNode>(N_CASE);
        c->subject = make_word();
        do {
            p.check_flags = CHECK_KEYWORD | CHECK_ALIAS;
            t = read_token();
        } while (t == T_NEWLINE);
        if (t != T_IN)
            syntax_error_expecting(T_IN);
        CaseItemNode **items = &c->items;
        // CHECK_ALIAS is left out, so patterns are not replaced by aliases, while "esac" is still
        // recognised.
        p.check_flags = CHECK_KEYWORD | CHECK_NEWLINES;
        t = read_token();
        while (t != T_ESAC) {
            // The opening parenthesis is optional. After it the flags are clear, so "(esac)" is
            // read as a pattern and not as the end of the case.
            if (t == T_LPAREN)
                t = read_token();
            auto *item = new_node<CaseItemNode>(N_CASE_ITEM);
            WordNode **pats = &item->patterns;
            for (;;) {
                // A reserved word may be a pattern: its token is the keyword, but the word fields
                // still hold its text for make_word.
                if (t != T_WORD && t < FIRST_KEYWORD)
                    syntax_error_expecting(-1);
                *pats = make_word();
                pats = &(*pats)->next;
                if (read_token() != T_PIPE)
                    break;
                t = read_token();
            }
            if (p.last_token != T_RPAREN)
                syntax_error_expecting(T_RPAREN);
            item->body = parse_list(2);
            *items = item;
            items = &item->next;
            p.check_flags = CHECK_KEYWORD | CHECK_NEWLINES;
            t = read_token();
            // The last item may leave out its ";;".
            if (t == T_ESAC)
                break;
            if (t != T_DSEMI)
                syntax_error_expecting(T_DSEMI);
            p.check_flags = CHECK_KEYWORD | CHECK_NEWLINES;
            t = read_token();
        }
        n = c;
        break;
    }
    case T_LPAREN: {
        auto *s = new_node<RedirectedNode>(N_SUBSHELL);
        s->body = parse_list(0);
        expect(T_RPAREN);
        n = s;
        break;
    }
    case T_LBRACE:
        // Braces get no node of their own: the list stands for the group, wrapped below only when
        // redirections follow.
        n = parse_list(0);
        expect(T_RBRACE);
        break;
    case T_WORD:
    case T_REDIR:
        p.push_back = true;
        // parse_simple collects its own redirections, so the loop below is not for it.
        return parse_simple();
    default:
        syntax_error_expecting(-1);
    }
    // Redirections after a compound command.
    RedirNode *redirs = nullptr, **tail = &redirs;
    // The keyword check matters for the token that ends this loop: in "{ (a) }" the "}" is read
    // here and goes back already recognised.
    p.check_flags = CHECK_KEYWORD | CHECK_ALIAS;
    while (read_token() == T_REDIR) {
        *tail = p.last_redir;
        tail = &p.last_redir->next;
        parse_redirect_target();
    }
    p.push_back = true;
    if (redirs) {
        // A subshell node has a redirection list of its own. Other compound commands need a node
        // around them to hold one.
        if (n && n->kind == N_SUBSHELL) {
            static_cast<RedirectedNode *>(n)->redirs = redirs;
        } else {
            auto *r = new_node<RedirectedNode>(N_REDIRECTED);
            r->body = n;
            r->redirs = redirs;
            n = r;
        }
    }
    return n;
}

Node *parse_pipeline()
{
    bool negate = false;
    if (read_token() == T_NOT) {
        negate = true;
        // Reading the "!" used up the caller's flags, and the command's first word needs them
        // again.
        p.check_flags = CHECK_KEYWORD | CHECK_ALIAS;
    } else {
        p.push_back = true;
    }
    Node *n = parse_cmd();
    if (read_token() == T_PIPE) {
        auto *pl = new_node<PipelineNode>(N_PIPELINE);
        auto *cell = static_cast<NodeList *>(arena_alloc(sizeof(NodeList)));
        *cell = NodeList{nullptr, n};
        pl->members = cell;
        NodeList **tail = &cell->next;
        do {
            p.check_flags = CHECK_ALIAS | CHECK_KEYWORD | CHECK_NEWLINES;
            auto *c = static_cast<NodeList *>(arena_alloc(sizeof(NodeList)));
            *c = NodeList{nullptr, parse_cmd()};
            *tail = c;
            tail = &c->next;
        } while (read_token() == T_PIPE);
        n = pl;
    }
    p.push_back = true;
    // The negation covers the whole pipeline: "! a | b" is a NotNode over both commands.
    if (negate) {
        auto *no = new_node<NotNode>(N_NOT);
        no->command = n;
        n = no;
    }
    return n;
}

Node *parse_andor()
{
    Node *n = parse_pipeline();
    for (;;) {
        int t = read_token();
        if (t != T_AND && t != T_OR) {
            p.push_back = true;
            return n;
        }
        p.check_flags = CHECK_ALIAS | CHECK_KEYWORD | CHECK_NEWLINES;
        auto *b = new_node<BinaryNode>(t == T_AND ? N_AND : N_OR);
        // The tree grows to the left with equal precedence: "a && b || c" is an N_OR whose left
        // side is the N_AND of a and b.
        b->left = n;
        b->right = parse_pipeline();
        n = b;
    }
}

// Mode 0 needs at least one command and reads on over newlines, as the parts of compound commands
// do. Mode 2 does the same but returns null for an empty list. Mode 1 is the top level and stops
// at the first newline between commands.
Node *parse_list(int mode)
{
    Node *result = nullptr;
    p.check_flags = CHECK_ALIAS | CHECK_KEYWORD | CHECK_NEWLINES;
    if (mode == 2 && tokens[peek_token()].ends_list)
        return nullptr;
    for (;;) {
        Node *n = parse_andor();
        int t = read_token();
        if (t == T_AMP) {
            if (n->kind == N_PIPELINE) {
                static_cast<PipelineNode *>(n)->background = true;
            } else if (n->kind == N_REDIRECTED) {
                // N_REDIRECTED and N_BACKGROUND use the same node type, so changing the kind keeps
                // the body and its redirections without another node.
                n->kind = N_BACKGROUND;
            } else {
                auto *bg = new_node<RedirectedNode>(N_BACKGROUND);
                bg->body = n;
                n = bg;
            }
        }
        if (result) {
            auto *s = new_node<BinaryNode>(N_SEQUENCE);
            s->left = result;
            s->right = n;
            result = s;
        } else {
            result = n;
        }
        switch (t) {
        case T_AMP:
        case T_SEMI:
            // A newline right after ";" or "&" must be handled here as the end of the line, so
            // that here-document bodies are read and the top level stops.
            t = read_token();
            if (t != T_NEWLINE) {
                p.push_back = true;
                break;
            }
            [[fallthrough]];
        case T_NEWLINE:
            read_heredoc_bodies();
            if (mode == 1)
                return result;
            break;
        case T_EOF:
            // The input ended before the newline that would have started the bodies. Reading them
            // now still gives each node a target.
            if (p.pending)
                read_heredoc_bodies();
            else
                p.push_back = true;
            return result;
        default:
            if (mode == 1)
                syntax_error_expecting(-1);
            p.push_back = true;
            return result;
        }
        p.check_flags = CHECK_ALIAS | CHECK_KEYWORD | CHECK_NEWLINES;
        // At the top only the end of input ends the command here: any other closing token
        // (a stray "fi" after a ";") is a syntax error, not silently dropped.
        int next = peek_token();
        if (mode == 1 ? next == T_EOF : tokens[next].ends_list)
            return result;
    }
}

// Only the address of this node matters. parse_command returns null for an empty line, so the end
// of input needs a value of its own.
Node parse_eof_marker{N_NOT};

}  // namespace

Node *const PARSE_EOF = &parse_eof_marker;

Node *parse_command(bool interactive)
{
    p.push_back = false;
    p.pending = nullptr;
    p.building = nullptr;
    p.depth = 0;
    p.check_flags = 0;
    p.prompting = interactive;
    if (interactive)
        set_prompt(1);
    // The newline that ended the previous command may have left this set, and the continuation
    // prompt would then replace the first one.
    p.prompt_needed = false;
    int t = read_token();
    if (t == T_EOF)
        return PARSE_EOF;
    if (t == T_NEWLINE)
        return nullptr;
    // The first token was read without checks. parse_list sets its flags and reads it again, and
    // that is when keywords and aliases are recognised.
    p.push_back = true;
    return parse_list(1);
}

const char *token_display_name(int kind)
{
    // Shared between calls: a quoted name holds good only until the next one is asked for.
    static char buf[24];
    if (kind < 0 || kind >= TOKEN_KIND_COUNT)
        return "";
    if (kind <= T_WORD)
        return tokens[kind].name;
    snprintf(buf, sizeof buf, "\"%s\"", tokens[kind].name);
    return buf;
}

int parser_line()
{
    return p.line;
}

int parser_start_line()
{
    return p.start_line;
}

void set_parser_line(int line)
{
    set_parser_lines(line, line);
}

void set_parser_lines(int line, int start_line)
{
    p.line = line;
    p.start_line = start_line;
}

void parser_reset_after_error()
{
    // An error can leave a token or here-documents from the abandoned command behind, and the next
    // command must not pick them up. The line numbers are kept.
    p.push_back = false;
    p.check_flags = 0;
    p.pending = nullptr;
    p.building = nullptr;
    p.depth = 0;
    p.in_old_backquote = false;
}

void parser_request_alias_check()
{
    p.check_flags |= CHECK_ALIAS;
}

const char *name_end(const char *s)
{
    // Returns s itself when no name starts there. For "a1=b" the result points at the "=", which
    // is how parse_simple recognises an assignment.
    if (!is_letter(static_cast<unsigned char>(*s)))
        return s;
    do
        s++;
    while (is_letter(static_cast<unsigned char>(*s)) || is_digit(*s));
    return s;
}

bool is_valid_name(const char *s)
{
    const char *e = name_end(s);
    // The name must be non-empty and reach the end of the string: "", "1a" and "a-b" all fail.
    return e != s && *e == '\0';
}

bool is_reserved_word(const char *word)
{
    return find_keyword(word) >= 0;
}

}  // namespace shell
