// libFuzzer target: hostile words through the expander: parameters with every operator,
// arithmetic, tildes, field splitting and pathname expansion over a private folder of a few
// files. The input is the rest of a simple command line after "echo "; words holding a command
// substitution are left out (they would run commands), and pathname expansion is off when the
// text names a slash (a pattern must not walk the machine's own file system).
// What must hold: a word expanded for a redirection gives one field; with no byte above 0x7f in
// the input (none in the fixed variables either), no field carries one (the expander's own marks
// never leak out); the same word expanded twice gives the same fields (expansions that assign
// come back to the values they set).
#include "shell_fuzz.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace shell;

namespace {

struct Expansion {
    std::string line;
    bool plain_bytes;
    std::vector<std::string> first;
};

std::vector<std::string> fields_of(StringList *s)
{
    std::vector<std::string> fields;
    for (; s; s = s->next)
        fields.emplace_back(s->text);
    return fields;
}

void expand_words(void *arg)
{
    auto *job = static_cast<Expansion *>(arg);
    input_from_string(job->line.c_str());
    Node *n = parse_command(false);
    pop_input();
    if (!n || n == PARSE_EOF || n->kind != N_SIMPLE)
        return;
    auto *simple = static_cast<SimpleNode *>(n);
    for (WordNode *w = simple->words; w; w = w->next) {
        if (w->substs)
            continue;
        StringListBuilder full;
        expand_word(w, &full, EXPAND_FULL | EXPAND_TILDE);
        std::vector<std::string> fields = fields_of(full.head);
        if (job->plain_bytes)
            for (const std::string &f : fields)
                for (unsigned char c : f)
                    if (c >= 0x80)
                        shell_fuzz::fail("a mark in a field", f);
        if (w == simple->words->next)
            job->first = fields;

        StringListBuilder one;
        expand_word(w, &one, EXPAND_TILDE | EXPAND_REDIR);
        if (!one.head || one.head->next)
            shell_fuzz::fail("not one field for a redirection", job->line);
    }
}

bool plain(const std::string &s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    shell_fuzz::set_up(true);
    std::string words = shell_fuzz::text_of(data, size);
    option_values[OPT_NOGLOB] = words.find('/') != std::string::npos;
    option_values[OPT_NOUNSET] = size > 0 && data[0] == 'u';
    Expansion job{"echo " + words + "\n", plain(words), {}};
    int code;
    {
        ArenaScope scope;
        code = shell_fuzz::run_quietly(expand_words, &job);
    }
    // Again from the same variables (an expansion may assign, also where the text shows no
    // operator: "${neg%7}${neg%7}" makes a "--" in arithmetic): the same outcome.
    shell_fuzz::restore_variables();
    Expansion again{job.line, job.plain_bytes, {}};
    {
        ArenaScope scope;
        if (shell_fuzz::run_quietly(expand_words, &again) != code || again.first != job.first)
            shell_fuzz::fail("a second expansion differs", job.line);
    }
    shell_fuzz::restore_variables();
    return 0;
}
