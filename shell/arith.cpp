// Arithmetic expansion: signed 32-bit values, an operator-precedence parser with two stacks.
#include "shell/shell.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace shell {

namespace {

// Evaluates an arithmetic expression in one pass over its text, without building a tree.
// Evaluator::run pushes operands on values_ and operators on opstack_; reduce_for and close_paren
// take operators off again by precedence and hand them to apply, which replaces their operands
// with the result. Names are pushed unread, so they can serve as assignment targets. When a value
// is needed, read evaluates the variable's text as an expression of its own in a new Evaluator,
// and these nested runs share chain and chain_depth.
enum Op : unsigned char {
    OP_LPAREN, OP_COMMA,
    OP_ASSIGN, OP_MUL_ASSIGN, OP_DIV_ASSIGN, OP_MOD_ASSIGN, OP_ADD_ASSIGN, OP_SUB_ASSIGN,
    OP_SHL_ASSIGN, OP_SHR_ASSIGN, OP_AND_ASSIGN, OP_XOR_ASSIGN, OP_OR_ASSIGN,
    OP_QUESTION, OP_COLON, OP_LOR, OP_LAND, OP_BOR, OP_XOR, OP_BAND, OP_EQ, OP_NE,
    OP_LT, OP_GT, OP_LE, OP_GE, OP_SHL, OP_SHR, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_POW,
    OP_BNOT, OP_NOT, OP_NEG, OP_POS, OP_PREINC, OP_PREDEC, OP_POSTINC, OP_POSTDEC, OP_RPAREN,
    OP_COUNT
};

// A higher prec binds tighter. Operators of equal prec must agree in right_assoc, because
// reduce_for looks only at the incoming one.
struct OpInfo {
    const char *text;   // spelling, for the tokenizer (unary forms have none of their own)
    unsigned char prec;
    bool right_assoc;
};

// Indexed by Op, so the rows must follow the order of the enum. Unary minus (17) stands above "**"
// (15), which makes -2 ** 2 equal 4.
constexpr OpInfo ops[OP_COUNT] = {
    {"(", 0, false}, {",", 1, false},
    {"=", 2, true}, {"*=", 2, true}, {"/=", 2, true}, {"%=", 2, true}, {"+=", 2, true},
    {"-=", 2, true}, {"<<=", 2, true}, {">>=", 2, true}, {"&=", 2, true}, {"^=", 2, true},
    {"|=", 2, true},
    {"?", 4, true}, {":", 4, true}, {"||", 5, false}, {"&&", 6, false}, {"|", 7, false},
    {"^", 8, false}, {"&", 9, false}, {"==", 10, false}, {"!=", 10, false},
    {"<", 11, false}, {">", 11, false}, {"<=", 11, false}, {">=", 11, false},
    {"<<", 12, false}, {">>", 12, false}, {"+", 13, false}, {"-", 13, false},
    {"*", 14, false}, {"/", 14, false}, {"%", 14, false}, {"**", 15, true},
    {"~", 16, false}, {"!", 16, false}, {nullptr, 17, false}, {nullptr, 17, false},
    {"++", 18, false}, {"--", 18, false}, {nullptr, 19, false}, {nullptr, 19, false},
    {")", 20, false},
};

// A null name marks a plain value. Otherwise name points into the expression text, is not
// NUL-terminated and is valid only as long as that text.
struct Operand {
    int32_t value;
    const char *name;   // a variable reference, read when an operator needs it
    size_t name_len;
};

// The chain of variables being evaluated, to catch a = b, b = a.
struct Chain {
    const char *name;
    size_t len;
    const Chain *prev;
};
// The innermost variable being evaluated. The links live in the stack frames of read, so each one
// must be taken off before its frame ends.
const Chain *chain = nullptr;
int chain_depth = 0;

int32_t evaluate(const char *text);

// Sums are done in uint32_t and converted back here, so overflow wraps instead of being undefined:
// 2147483647 + 1 gives -2147483648.
int32_t wrap(uint32_t v)
{
    return static_cast<int32_t>(v);
}

class Evaluator {
public:
    // The text is not copied and must outlive the evaluator, since operands and the syntax error
    // message point into it.
    explicit Evaluator(const char *text) : text_(text)
    {
        // A token adds at most one entry to a stack, so this room is enough to avoid regrowth.
        size_t n = strlen(text) + 2;
        values_.reserve(n);
        opstack_.reserve(n);
    }

    int32_t run()
    {
        const char *p = text_;
        // Tells a sign from a binary operator and catches misplaced tokens. In 3 - -2 the first
        // "-" follows an operand and subtracts; the second does not and negates, giving 5.
        bool after_operand = false;
        for (;;) {
            while (*p == ' ' || *p == '\t' || *p == '\n')
                p++;
            if (*p == '\0')
                break;
            if (is_name_start(*p)) {
                const char *s = p;
                while (is_name_start(*p) || (*p >= '0' && *p <= '9'))
                    p++;
                if (after_operand)
                    syntax();
                // Only the position of the name is kept; reading it now would lose the target of
                // an assignment or increment.
                values_.push_back(Operand{0, s, static_cast<size_t>(p - s)});
                after_operand = true;
                continue;
            }
            if (*p >= '0' && *p <= '9') {
                if (after_operand)
                    syntax();
                values_.push_back(Operand{read_number(p), nullptr, 0});
                after_operand = true;
                continue;
            }
            int op = match_operator(p);
            if (op < 0)
                syntax();
            p += strlen(ops[op].text);
            // A prefix operator or "(" is stacked without reducing anything, as its operand is
            // still to come. Anything else here is an error, which also rejects "()" and "1 + *
            // 2".
            if (!after_operand) {
                switch (op) {
                case OP_ADD: op = OP_POS; break;
                case OP_SUB: op = OP_NEG; break;
                case OP_PREINC: case OP_PREDEC: case OP_BNOT: case OP_NOT: case OP_LPAREN: break;
                default: syntax();
                }
                opstack_.push_back(static_cast<Op>(op));
                continue;
            }
            // The tokenizer yields the prefix form for "++" and "--"; after an operand it is the
            // postfix one. It binds tightest and its operand is already on top, so it is applied
            // at once and never stacked.
            if (op == OP_PREINC || op == OP_PREDEC) {
                apply(op == OP_PREINC ? OP_POSTINC : OP_POSTDEC);
                continue;   // still after an operand
            }
            if (op == OP_BNOT || op == OP_NOT || op == OP_LPAREN)
                syntax();
            if (op == OP_RPAREN) {
                // after_operand stays true, because the closed parentheses now stand for an
                // operand.
                close_paren();
                continue;
            }
            // Earlier operators that bind at least as tightly must be finished before this one is
            // stacked above them.
            reduce_for(op);
            opstack_.push_back(static_cast<Op>(op));
            after_operand = false;
        }
        // An empty or blank expression counts as 0.
        if (values_.empty() && opstack_.empty())
            return 0;
        if (!after_operand)
            syntax();
        // a final ")" as if appended, with its "(" implied
        while (!opstack_.empty()) {
            Op top = opstack_.back();
            // A "(" left over was never closed. A "?" left without its ":" is rejected by apply.
            if (top == OP_LPAREN)
                syntax();
            opstack_.pop_back();
            apply(top);
        }
        if (values_.size() != 1)
            syntax();
        // A lone name such as "x" has not been read until this point.
        return read(values_.back());
    }

private:
    const char *text_;
    std::vector<Operand> values_;
    std::vector<Op> opstack_;

    [[noreturn]] void syntax() { raise_error("syntax error: %s", text_); }

    static bool is_name_start(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    }

    // Moves p past the number. The prefix picks the base: 0x1F is 31, 010 is 8 and 10 is 10.
    // Values too large wrap, so 4294967295 becomes -1.
    int32_t read_number(const char *&p)
    {
        uint32_t v = 0;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
            bool any = false;
            for (;; p++) {
                int d;
                if (*p >= '0' && *p <= '9') d = *p - '0';
                else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
                else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
                else break;
                v = v * 16 + static_cast<uint32_t>(d);
                any = true;
            }
            // "0x" needs at least one digit after it.
            if (!any)
                syntax();
        } else if (p[0] == '0') {
            for (p++; *p >= '0' && *p <= '7'; p++)
                v = v * 8 + static_cast<uint32_t>(*p - '0');
        } else {
            for (; *p >= '0' && *p <= '9'; p++)
                v = v * 10 + static_cast<uint32_t>(*p - '0');
        }
        // A digit or letter directly after the number is an error: 08 stops the octal loop at the
        // 8, and 12ab stops at the a.
        if ((*p >= '0' && *p <= '9') || is_name_start(*p))
            syntax();
        return wrap(v);
    }

    static int match_operator(const char *p)
    {
        // The longest spelling wins, so "<<=" is not taken for "<<" or "<", and a+++b reads as a++
        // + b. The result is -1 when nothing matches.
        int best = -1;
        size_t best_len = 0;
        for (int i = 0; i < OP_COUNT; i++) {
            const char *t = ops[i].text;
            // Forms without a spelling are chosen by run from the position of the token.
            if (!t)
                continue;
            size_t n = strlen(t);
            if (n > best_len && strncmp(p, t, n) == 0) {
                best = i;
                best_len = n;
            }
        }
        return best;
    }

    // Stacked operators are applied while their precedence is not lower; a right-associative
    // operator leaves an equal one in place.
    void reduce_for(int op)
    {
        unsigned prec = ops[op].prec;
        while (!opstack_.empty()) {
            Op top = opstack_.back();
            if (top == OP_LPAREN)
                break;
            // The middle of a ? : is a whole expression, as inside parentheses: only its ":"
            // takes the "?" away, and that ":" closes everything back to the "?" (a nested
            // conditional, an assignment or a comma included).
            if (top == OP_QUESTION)
                break;
            // The conditional's middle part ends here, so whatever was stacked since its "?" is
            // applied regardless of precedence. The ":" then lands directly above its "?", as
            // apply expects.
            if (op == OP_COLON) {
                opstack_.pop_back();
                apply(top);
                continue;
            }
            unsigned tp = ops[top].prec;
            // In 10 - 3 - 2 the second "-" meets an equal, left-associative one, which is applied
            // first: 7, then 5. In 2 ** 3 ** 2 the first "**" stays, giving 2 ** 9 = 512.
            if (tp < prec || (tp == prec && ops[op].right_assoc))
                break;
            if (top == OP_QUESTION && op == OP_COLON)
                break;
            opstack_.pop_back();
            apply(top);
        }
    }

    void close_paren()
    {
        for (;;) {
            // The stack ran out without a "(", so this ")" has no partner.
            if (opstack_.empty())
                syntax();
            Op top = opstack_.back();
            opstack_.pop_back();
            // The value is left as it is, so a bare name in parentheses can still be assigned to.
            if (top == OP_LPAREN)
                return;
            apply(top);
        }
    }

    int32_t read(const Operand &o)
    {
        if (!o.name)
            return o.value;
        // A name already under evaluation would recurse for ever, as with a set to "b" and b set
        // to "a".
        for (const Chain *c = chain; c; c = c->prev)
            if (c->len == o.name_len && memcmp(c->name, o.name, o.name_len) == 0)
                raise_error("expression recursion loop detected");
        // Bounds the recursion for long chains of differing names, which the loop above does not
        // catch.
        if (chain_depth > 1000)
            raise_error("expression recursion loop detected");
        std::string name(o.name, o.name_len);
        const char *v = lookup_variable(name.c_str());
        // An unset or empty variable counts as 0.
        if (!v || !*v)
            return 0;
        std::string value(v);   // the variable may change while it is evaluated
        Chain link{o.name, o.name_len, chain};
        chain = &link;
        chain_depth++;
        int32_t r;
        // chain must not keep pointing at link once an error unwinds this frame, so it is restored
        // before the exception travels on.
        try {
            // The text is evaluated as a whole expression: with a set to "1+2", a * 3 is 9, not 7.
            r = evaluate(value.c_str());
        } catch (...) {
            chain = link.prev;
            chain_depth--;
            throw;
        }
        chain = link.prev;
        chain_depth--;
        return r;
    }

    Operand pop()
    {
        // Too few operands show up here as a syntax error.
        if (values_.empty())
            syntax();
        Operand o = values_.back();
        values_.pop_back();
        return o;
    }

    void store(const Operand &target, int32_t value)
    {
        if (!target.name)
            syntax();
        // The longest value, -2147483648, needs 12 bytes with its NUL.
        char buf[16];
        snprintf(buf, sizeof buf, "%ld", static_cast<long>(value));
        std::string name(target.name, target.name_len);
        set_variable(name.c_str(), buf, 0);
    }

    static int32_t power(int32_t base, int32_t exp)
    {
        // Squares b once per bit of the exponent and multiplies in the powers whose bit is set.
        // For 3 ** 5 (binary 101) that is 3 * 81 = 243. An exponent of 0 gives 1, and binary has
        // already refused negative ones.
        uint32_t result = 1, b = static_cast<uint32_t>(base);
        for (uint32_t e = static_cast<uint32_t>(exp); e; e >>= 1) {
            if (e & 1)
                result *= b;
            b *= b;
        }
        return wrap(result);
    }

    int32_t binary(int op, int32_t a, int32_t b)
    {
        uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
        switch (op) {
        case OP_ADD: return wrap(ua + ub);
        case OP_SUB: return wrap(ua - ub);
        case OP_MUL: return wrap(ua * ub);
        case OP_DIV:
        case OP_MOD:
            if (b == 0)
                raise_error("divide by zero");
            // INT_MIN / -1 does not fit in 32 bits and is undefined in C++, also for the
            // remainder, so -1 never reaches the division below.
            if (b == -1)
                return op == OP_DIV ? wrap(0u - ua) : 0;   // INT_MIN / -1 stays INT_MIN
            return op == OP_DIV ? a / b : a % b;
        // Only the low five bits of the count are used, since shifting by 32 or more is undefined:
        // 1 << 33 is 2.
        case OP_SHL: return wrap(ua << (ub & 31));
        case OP_SHR: return a >> (ub & 31);
        case OP_LT: return a < b;
        case OP_GT: return a > b;
        case OP_LE: return a <= b;
        case OP_GE: return a >= b;
        case OP_EQ: return a == b;
        case OP_NE: return a != b;
        case OP_BAND: return wrap(ua & ub);
        case OP_BOR: return wrap(ua | ub);
        case OP_XOR: return wrap(ua ^ ub);
        case OP_LAND: return a && b;
        case OP_LOR: return a || b;
        case OP_POW:
            if (b < 0)
                raise_error("exponent less than 0");
            return power(a, b);
        // The left side has been read by now, for its side effects, and its value is dropped.
        case OP_COMMA: return b;
        }
        syntax();
    }

    static int assign_base(int op)
    {
        switch (op) {
        case OP_MUL_ASSIGN: return OP_MUL;
        case OP_DIV_ASSIGN: return OP_DIV;
        case OP_MOD_ASSIGN: return OP_MOD;
        case OP_ADD_ASSIGN: return OP_ADD;
        case OP_SUB_ASSIGN: return OP_SUB;
        case OP_SHL_ASSIGN: return OP_SHL;
        case OP_SHR_ASSIGN: return OP_SHR;
        case OP_AND_ASSIGN: return OP_BAND;
        case OP_XOR_ASSIGN: return OP_XOR;
        case OP_OR_ASSIGN: return OP_BOR;
        }
        return -1;
    }

    // Takes the operands off values_ and pushes one result without a name, so a result cannot be
    // assigned to. The caller has already removed the operator from opstack_.
    void apply(int op)
    {
        switch (op) {
        case OP_LPAREN:
        case OP_RPAREN:
        case OP_QUESTION:
            syntax();
        case OP_BNOT: case OP_NOT: case OP_NEG: case OP_POS: {
            int32_t v = read(pop());
            uint32_t uv = static_cast<uint32_t>(v);
            int32_t r = op == OP_BNOT ? wrap(~uv) : op == OP_NOT ? !v : op == OP_NEG ? wrap(0u - uv) : v;
            values_.push_back(Operand{r, nullptr, 0});
            return;
        }
        case OP_PREINC: case OP_PREDEC: case OP_POSTINC: case OP_POSTDEC: {
            Operand t = pop();
            if (!t.name)
                syntax();
            int32_t old = read(t);
            uint32_t u = static_cast<uint32_t>(old);
            int32_t now = (op == OP_PREINC || op == OP_POSTINC) ? wrap(u + 1) : wrap(u - 1);
            store(t, now);
            values_.push_back(Operand{(op == OP_POSTINC || op == OP_POSTDEC) ? old : now, nullptr, 0});
            return;
        }
        case OP_COLON: {
            // The stack gives operands back in reverse, so the last part comes off first.
            Operand c = pop(), b = pop();
            // The "?" must lie directly below the ":" just removed; "1 : 2" fails here. It is
            // taken off as well, since the pair forms one operator.
            if (opstack_.empty() || opstack_.back() != OP_QUESTION)
                syntax();
            opstack_.pop_back();
            Operand a = pop();
            int32_t cond = read(a);
            int32_t vb = read(b), vc = read(c);   // both sides are evaluated
            values_.push_back(Operand{cond ? vb : vc, nullptr, 0});
            return;
        }
        default:
            break;
        }
        // Relies on the assignment operators being consecutive in the enum.
        if (op >= OP_ASSIGN && op <= OP_OR_ASSIGN) {
            Operand v = pop(), t = pop();
            if (!t.name)
                syntax();
            int32_t value = read(v);
            // A compound form combines the old value with the right side: with a at 5, a += 3
            // stores 8. The stored value is also the result, so a = b = 4 sets both.
            if (op != OP_ASSIGN)
                value = binary(assign_base(op), read(t), value);
            store(t, value);
            values_.push_back(Operand{value, nullptr, 0});
            return;
        }
        Operand b = pop(), a = pop();
        // Read left before right, because evaluating a variable's text can itself assign
        // variables.
        int32_t va = read(a), vb = read(b);
        values_.push_back(Operand{binary(op, va, vb), nullptr, 0});
    }
};

int32_t evaluate(const char *text)
{
    // With stacks of its own, a variable's text must be a complete expression; a parenthesis
    // cannot open in one text and close in another.
    Evaluator e(text);
    return e.run();
}

}  // namespace

int32_t arith_evaluate(const char *text)
{
    hold_interrupts();
    // Nested evaluations go through evaluate, so interrupts are held once for the whole
    // expression.
    int32_t r = evaluate(text);
    release_interrupts();
    return r;
}

}  // namespace shell
