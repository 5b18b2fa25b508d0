// libFuzzer target: whole hostile scripts through the parser, as `sh -n` reads them. The first
// byte chooses the source (bit 0: the script is a file, read through the shell's file input with
// its zero bytes; otherwise a string, which ends at the first zero byte) and whether two aliases
// are defined (bit 1). Every command read must come back as a tree whose every node can be walked,
// or as a shell error; every command read consumes input, so there are never more commands than
// bytes.
#include "shell_fuzz.h"

#include "../tree_text.h"
#include "tests/support/fuzz_memory_file.h"

#include <cstdlib>
#include <string>

using namespace shell;

namespace {

struct Parse {
    const std::string *text;
    const char *path;   // the file to read, or nullptr for the string
    size_t commands = 0;
};

void parse_all_commands(void *arg)
{
    auto *job = static_cast<Parse *>(arg);
    if (job->path)
        input_from_file(job->path, INPUT_PUSH);
    else
        input_from_string(job->text->c_str());
    for (;;) {
        ArenaScope scope;
        Node *n = parse_command(false);
        if (n == PARSE_EOF)
            break;
        if (++job->commands > job->text->size() + 1)
            abort();   // a command that consumed nothing: the parser would loop for ever
        if (n)
            shell_test::tree_text(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    shell_fuzz::set_up(false);
    if (size == 0)
        return 0;
    const bool from_file = data[0] & 1;
    if (data[0] & 2) {
        alias_set("al", "if x; then ");
        alias_set("ll", "ls -l ");
    }
    std::string text;
    const char *path = nullptr;
    if (from_file) {
        text.assign(reinterpret_cast<const char *>(data + 1), size - 1);
        path = memory_file(text.data(), text.size());
    } else {
        text = shell_fuzz::text_of(data + 1, size - 1);
    }
    Parse job{&text, path};
    {
        ArenaScope scope;
        const char *saved_name = state.command_name;
        state.command_name = "script";
        int code = shell_fuzz::run_quietly(parse_all_commands, &job);
        state.command_name = saved_name;
        if (code >= 0 && code != EXC_ERROR)
            abort();   // a syntax error is the only way out of a parse
    }
    if (data[0] & 2)
        alias_remove_all();
    return 0;
}
