// Syntax trees and the encoded word text the parser builds and the expander reads.
#pragma once

#include "shell/core.h"

namespace shell {

// Defines the tree the parser hands to the evaluator and the byte codes embedded in word text.
// Each node struct starts with a Node whose kind says which struct to cast to, and nodes link
// through next pointers or NodeList cells. A WordNode's text mixes plain characters with Mark
// bytes that open and close expansions, and a SubType byte describes a variable expansion. The
// marks have the high bit set, so code must compare char text with the C_ constants, which carry
// the same signedness.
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

// The low four bits hold one operation and the high bits are independent flags: 0x92 is
// SUB_QUOTED, SUB_COLON and SUB_DEFAULT together, and masking it with SUB_TYPE_MASK gives 2.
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
// Kinds run from 0 to 25; adding or removing one stops the build here.
static_assert(NODE_KIND_COUNT == 26);

// There is no virtual function, so kind must be set correctly before a node is cast to a derived
// struct.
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

// Relies on the redirection kinds being contiguous, 16 to 24; a new one must go inside that range.
inline bool is_redirection_kind(int k) { return k >= N_REDIR_OUTPUT && k <= N_HEREDOC_EXPAND; }

}  // namespace shell
