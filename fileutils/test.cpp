// test, [ and [[: evaluate a conditional expression given as separate words. The exit code is 0
// when it is true, 1 when it is false and 2 on a syntax error. The expression is read by a small
// recursive-descent parser with one word of look-ahead: looking at a word records its operator
// entry, and the grammar decides on that record.
#include "runtime/runtime.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The grammar tests only the unary and binary kinds; "!", "-a", "-o" and the parentheses are
// recognised by their codes.
enum class op_class : unsigned char { unary, binary, boolean_unary, boolean_binary, parenthesis };

// The order must match the rows of test_operators: a row whose code differs from its index stops
// the build.
enum test_op : unsigned char {
    FILE_READABLE, FILE_WRITABLE, FILE_EXECUTABLE, FILE_EXISTS, FILE_REGULAR, FILE_DIRECTORY,
    FILE_CHAR_DEVICE, FILE_BLOCK_DEVICE, FILE_FIFO, FILE_SETUID, FILE_SETGID, FILE_STICKY,
    FILE_NOT_EMPTY, FD_IS_TERMINAL, STRING_EMPTY, STRING_NOT_EMPTY, FILE_SYMLINK_H,
    FILE_OWNED_BY_EUID, FILE_GROUP_IS_EGID, FILE_SYMLINK_L, FILE_SOCKET,
    STRING_EQUAL, STRING_EQUAL2, STRING_DIFFERENT, STRING_BEFORE, STRING_AFTER,
    INT_EQ, INT_NE, INT_GE, INT_GT, INT_LE, INT_LT,
    FILE_NEWER, FILE_OLDER, FILE_SAME,
    NOT, AND, OR, GROUP_OPEN, GROUP_CLOSE,
};

struct test_operator {
    const char *word;
    test_op op;
    op_class kind;
};

// Searched in this order with exact comparison; any other word is an operand.
constexpr test_operator test_operators[] = {
    {"-r", FILE_READABLE, op_class::unary},
    {"-w", FILE_WRITABLE, op_class::unary},
    {"-x", FILE_EXECUTABLE, op_class::unary},
    {"-e", FILE_EXISTS, op_class::unary},
    {"-f", FILE_REGULAR, op_class::unary},
    {"-d", FILE_DIRECTORY, op_class::unary},
    {"-c", FILE_CHAR_DEVICE, op_class::unary},
    {"-b", FILE_BLOCK_DEVICE, op_class::unary},
    {"-p", FILE_FIFO, op_class::unary},
    {"-u", FILE_SETUID, op_class::unary},
    {"-g", FILE_SETGID, op_class::unary},
    {"-k", FILE_STICKY, op_class::unary},
    {"-s", FILE_NOT_EMPTY, op_class::unary},
    {"-t", FD_IS_TERMINAL, op_class::unary},
    {"-z", STRING_EMPTY, op_class::unary},
    {"-n", STRING_NOT_EMPTY, op_class::unary},
    {"-h", FILE_SYMLINK_H, op_class::unary},
    {"-O", FILE_OWNED_BY_EUID, op_class::unary},
    {"-G", FILE_GROUP_IS_EGID, op_class::unary},
    {"-L", FILE_SYMLINK_L, op_class::unary},
    {"-S", FILE_SOCKET, op_class::unary},
    {"=", STRING_EQUAL, op_class::binary},
    {"==", STRING_EQUAL2, op_class::binary},
    {"!=", STRING_DIFFERENT, op_class::binary},
    {"<", STRING_BEFORE, op_class::binary},
    {">", STRING_AFTER, op_class::binary},
    {"-eq", INT_EQ, op_class::binary},
    {"-ne", INT_NE, op_class::binary},
    {"-ge", INT_GE, op_class::binary},
    {"-gt", INT_GT, op_class::binary},
    {"-le", INT_LE, op_class::binary},
    {"-lt", INT_LT, op_class::binary},
    {"-nt", FILE_NEWER, op_class::binary},
    {"-ot", FILE_OLDER, op_class::binary},
    {"-ef", FILE_SAME, op_class::binary},
    {"!", NOT, op_class::boolean_unary},
    {"-a", AND, op_class::boolean_binary},
    {"-o", OR, op_class::boolean_binary},
    {"(", GROUP_OPEN, op_class::parenthesis},
    {")", GROUP_CLOSE, op_class::parenthesis},
};

constexpr bool table_follows_codes()
{
    for (size_t i = 0; i < sizeof test_operators / sizeof test_operators[0]; ++i)
        if (test_operators[i].op != i)
            return false;
    return true;
}
static_assert(table_follows_codes(), "test_operators must be indexed by its operator codes");

// What looking at a word gives besides an operator code.
constexpr int END_OF_WORDS = -2;
// Both values are negative so that they cannot equal an operator code, which starts at 0.
constexpr int OPERAND = -1;

// Thrown after a syntax error has been reported; the applet then exits with 2.
struct syntax_error {};

// One object evaluates one expression. Each rule starts with position_ on its first word and gets
// the look_at result for that word as its token; it returns with position_ on the last word it
// used, not the one after. A new rule has to keep to this, because callers step forward themselves
// before they look for what follows.
class test_state {
public:
    explicit test_state(char **words) : words_(words) {}

    bool whole_expression();
    // Skips the grammar, so a left operand that looks like an operator stays a plain string. In
    // "-f = x" this compares "-f" with "x", where the full parser would take "=" as the file name
    // for -f.
    bool comparison_at_start()
    {
        position_ = 0;
        return binary();
    }

private:
    int look_at(const char *word);
    bool or_expression(int token);
    bool and_expression(int token);
    bool not_expression(int token);
    bool primary(int token);
    bool unary(const test_operator &op, const char *argument);
    bool binary();
    [[noreturn]] void fail(const char *word, const char *message);
    long long to_number(const char *word);
    bool access_granted(const struct stat &st, mode_t other_bit);
    bool in_groups(gid_t gid);

    char **words_;                          // ends with a null pointer
    int position_ = 0;                      // the current word
    const test_operator *last_ = nullptr;   // entry of the word looked at last (none: an operand)
    std::vector<gid_t> groups_;             // supplementary groups, read on first need
    // Kept apart from groups_, since an empty list is also a valid answer and must not cause
    // another read.
    bool groups_read_ = false;
    int depth_ = 0;                         // calls of the recursive rules now open
    friend struct depth_guard;
};

// Each recursive rule holds one of these: words nested or chained beyond the limit are an error
// rather than a stack overflow.
struct depth_guard {
    // Counts rule calls, not words. A pair of parentheses opens three (or, and, not), so about
    // 3,300 nested pairs reach the limit, while a chain of "!" or "-a" uses one per link.
    static constexpr int limit = 10000;
    explicit depth_guard(test_state &state) : state_(state)
    {
        // If fail throws here the destructor does not run and depth_ stays one too high. That has
        // no effect, because the exception ends the evaluation and the state goes with it.
        if (++state_.depth_ > limit)
            state_.fail(nullptr, "nesting too deep");
    }
    ~depth_guard() { --state_.depth_; }
    test_state &state_;
};

// False for "-a" and "-o", whose kind is boolean_binary, so "x -a y" goes to the full parser.
bool is_binary_operator(const char *word)
{
    for (const test_operator &op : test_operators)
        if (std::strcmp(word, op.word) == 0)
            return op.kind == op_class::binary;
    return false;
}

}  // namespace

int test_main(int argc, char **argv)
{
    const char *invoked = last_path_component(argv[0]);
    if (invoked[0] == '[') {
        const bool double_bracket = invoked[1] != '\0';
        const char *closing = double_bracket ? "]]" : "]";
        if (argc < 2 || std::strcmp(argv[argc - 1], closing) != 0) {
            if (double_bracket)
                warn_msg("missing ]]");
            else
                warn_msg("missing ]");
            return 2;
        }
        // The null takes the place of the closing bracket, because the parser finds the end of the
        // expression by it.
        argv[--argc] = nullptr;
    }

    char **words = argv + 1;
    int count = argc - 1;
    if (count == 0)
        return 1;
    bool negate = false;
    // A lone "!" is not a negation but a non-empty string, and so true.
    if (std::strcmp(words[0], "!") == 0 && count > 1) {
        negate = true;
        ++words;
        --count;
    }

    try {
        bool result;
        // A single word is never treated as an operator: "-f" alone is true because it is not
        // empty.
        if (count == 1) {
            result = words[0][0] != '\0';
        } else if (count == 3 && is_binary_operator(words[1])) {
            result = test_state(words).comparison_at_start();
        } else {
            // "!" binds only to the primary after it, so negating the whole result would differ:
            // "! a -o b" is (not a) or b, which is true, while not (a or b) is false.
            if (negate) {   // the parser does the negation itself
                --words;
                negate = false;
            }
            result = test_state(words).whole_expression();
        }
        // Comparing with negate flips the result only when it is set; true then becomes exit code
        // 0.
        return result != negate ? 0 : 1;
    } catch (const syntax_error &) {
        return 2;
    }
}

namespace {

bool test_state::whole_expression()
{
    position_ = 0;
    bool result = or_expression(look_at(words_[0]));
    // position_ is on the last word used, so a word after it was not consumed. For "a b" the rules
    // stop at "a" and "b" is reported.
    if (words_[position_] && words_[position_ + 1])
        fail(words_[position_ + 1], "unknown operand");
    return result;
}

// Does not move position_. Every call replaces last_, so code that needs the entry must use it
// before looking at another word.
int test_state::look_at(const char *word)
{
    last_ = nullptr;
    if (!word)
        return END_OF_WORDS;
    for (const test_operator &op : test_operators) {
        if (std::strcmp(word, op.word) == 0) {
            last_ = &op;
            return op.op;
        }
    }
    return OPERAND;
}

// Both sides are always read, so an error on the right is reported whatever the left gave.
bool test_state::or_expression(int token)
{
    depth_guard guard(*this);
    bool left = and_expression(token);
    if (look_at(words_[++position_]) == OR) {
        ++position_;
        bool right = or_expression(look_at(words_[position_]));
        return left || right;
    }
    // Steps back onto the last word of the left side, as the caller will step forward again to
    // look for its own operator or a closing parenthesis.
    --position_;
    return left;
}

// Called from or_expression, so -a binds tighter than -o: "a -o b -a ''" is a or (b and ''), which
// is true.
bool test_state::and_expression(int token)
{
    depth_guard guard(*this);
    bool left = not_expression(token);
    if (look_at(words_[++position_]) == AND) {
        ++position_;
        // With nothing after the operator the token is END_OF_WORDS and primary fails, so
        // position_ never goes past the null.
        bool right = and_expression(look_at(words_[position_]));
        return left && right;
    }
    --position_;
    return left;
}

bool test_state::not_expression(int token)
{
    depth_guard guard(*this);
    if (token == NOT) {
        ++position_;
        return !not_expression(look_at(words_[position_]));
    }
    return primary(token);
}

bool test_state::primary(int token)
{
    if (token == END_OF_WORDS)
        fail(nullptr, "argument expected");
    if (token == GROUP_OPEN) {
        ++position_;
        bool inner = or_expression(look_at(words_[position_]));
        if (look_at(words_[++position_]) != GROUP_CLOSE)
            fail(nullptr, "closing paren expected");
        return inner;
    }
    // last_ still describes the word of this token, as no rule on the way here has looked at
    // another one.
    if (last_ && last_->kind == op_class::unary) {
        const test_operator &op = *last_;
        // The argument is taken without look_at, so even an operator word serves as one: "-n ("
        // tests the string "(".
        const char *argument = words_[++position_];
        if (!argument)
            fail(op.word, "argument expected");
        return unary(op, argument);
    }
    // Looks one word ahead for its effect on last_ alone. The current word is not null here, so
    // the next is at worst the terminator.
    look_at(words_[position_ + 1]);
    if (last_ && last_->kind == op_class::binary)
        return binary();
    return words_[position_][0] != '\0';
}

// Strict, so two files with equal times are neither newer nor older than each other.
bool mtime_before(const struct stat &a, const struct stat &b)
{
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec)
        return a.st_mtim.tv_sec < b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
}

// The current word is the left operand, the next one the operator.
bool test_state::binary()
{
    const char *left = words_[position_];
    look_at(words_[++position_]);
    // last_ cannot be null: both ways into this method have already found a binary operator at
    // this word.
    const test_operator &op = *last_;
    const char *right = words_[++position_];
    if (!right)
        fail(op.word, "argument expected");

    switch (op.op) {
    case STRING_EQUAL:
    case STRING_EQUAL2:
        return std::strcmp(left, right) == 0;
    case STRING_DIFFERENT:
        return std::strcmp(left, right) != 0;
    // Compares bytes, not numbers: "10" sorts before "9".
    case STRING_BEFORE:
        return std::strcmp(left, right) < 0;
    case STRING_AFTER:
        return std::strcmp(left, right) > 0;
    case FILE_NEWER:
    case FILE_OLDER:
    case FILE_SAME: {
        struct stat a, b;
        // All three operators need both files to exist; a failed stat makes the test false, not a
        // syntax error.
        if (stat(left, &a) != 0 || stat(right, &b) != 0)
            return false;
        if (op.op == FILE_SAME)
            return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        return op.op == FILE_NEWER ? mtime_before(b, a) : mtime_before(a, b);
    }
    default:
        break;
    }

    long long a = to_number(left);
    long long b = to_number(right);
    switch (op.op) {
    case INT_EQ: return a == b;
    case INT_NE: return a != b;
    case INT_GE: return a >= b;
    case INT_GT: return a > b;
    case INT_LE: return a <= b;
    // Only INT_LT is left here. A new binary operator needs its own case, or it would act as -lt.
    default: return a < b;
    }
}

bool test_state::unary(const test_operator &op, const char *argument)
{
    switch (op.op) {
    case STRING_EMPTY:
        return argument[0] == '\0';
    case STRING_NOT_EMPTY:
        return argument[0] != '\0';
    case FD_IS_TERMINAL: {
        long long fd = to_number(argument);
        // A number beyond the descriptor range names no terminal (cutting it to int would).
        return fd >= 0 && fd <= INT_MAX && isatty(static_cast<int>(fd));
    }
    case FILE_SYMLINK_H:
    case FILE_SYMLINK_L: {
        struct stat st;
        // stat would follow the link and never report one. For a dangling link -L is therefore
        // true and -e false.
        return lstat(argument, &st) == 0 && S_ISLNK(st.st_mode);
    }
    default:
        break;
    }

    struct stat st;
    if (stat(argument, &st) != 0)
        return false;
    switch (op.op) {
    case FILE_READABLE: return access_granted(st, S_IROTH);
    case FILE_WRITABLE: return access_granted(st, S_IWOTH);
    case FILE_EXECUTABLE: return access_granted(st, S_IXOTH);
    case FILE_EXISTS: return true;
    case FILE_REGULAR: return S_ISREG(st.st_mode);
    case FILE_DIRECTORY: return S_ISDIR(st.st_mode);
    case FILE_CHAR_DEVICE: return S_ISCHR(st.st_mode);
    case FILE_BLOCK_DEVICE: return S_ISBLK(st.st_mode);
    case FILE_FIFO: return S_ISFIFO(st.st_mode);
    case FILE_SOCKET: return S_ISSOCK(st.st_mode);
    case FILE_SETUID: return st.st_mode & S_ISUID;
    case FILE_SETGID: return st.st_mode & S_ISGID;
    case FILE_STICKY: return st.st_mode & S_ISVTX;
    case FILE_NOT_EMPTY: return st.st_size > 0;
    case FILE_OWNED_BY_EUID: return st.st_uid == geteuid();
    case FILE_GROUP_IS_EGID: return st.st_gid == getegid();
    default: return false;
    }
}

// Computed from the mode rather than with access(): root may read and write anything and execute
// what has any execute bit; everyone else gets the owner, group or other bits.
bool test_state::access_granted(const struct stat &st, mode_t other_bit)
{
    const uid_t euid = geteuid();
    if (euid == 0) {
        if (other_bit != S_IXOTH)
            return true;
        if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
            return true;
    }
    // The first class that matches decides alone: with mode 0077 the owner is refused although
    // others are allowed. The shift turns 04 into 0400 here and into 040 for the group.
    if (st.st_uid == euid)
        return st.st_mode & (other_bit << 6);
    if (in_groups(st.st_gid))
        return st.st_mode & (other_bit << 3);
    return st.st_mode & other_bit;
}

bool test_state::in_groups(gid_t gid)
{
    if (gid == getgid() || gid == getegid())
        return true;
    if (!groups_read_) {
        groups_read_ = true;
        int n = getgroups(0, nullptr);
        if (n > 0) {
            groups_.resize(static_cast<size_t>(n));
            n = getgroups(n, groups_.data());
            // Trims the list to what was really read. If the second call fails it is emptied,
            // since the zeros left by resize would otherwise match group 0.
            groups_.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
    }
    for (gid_t g : groups_)
        if (g == gid)
            return true;
    return false;
}

// Leading white space and the empty word (0) are accepted, trailing white space too.
long long test_state::to_number(const char *word)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like an error.
    errno = 0;
    char *end;
    long long value = std::strtoll(word, &end, 10);
    if (errno)
        fail(word, "out of range");
    // Whatever is left after the digits and spaces is an error: "12 " passes, while "12x" and
    // "0x10" stop at the "x".
    while (std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (*end)
        fail(word, "bad number");
    return value;
}

// Does not return, so callers may use the checked value straight after the call. test_main catches
// the exception and returns 2.
void test_state::fail(const char *word, const char *message)
{
    if (word)
        warn_msg("%s: %s", word, message);
    else
        warn_msg("%s", message);
    throw syntax_error{};
}

}  // namespace
