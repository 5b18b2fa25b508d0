// libFuzzer target: hostile arithmetic expressions, as $((...)) hands them over, with a few
// variables (one holding an expression of its own, one naming itself). An expression that
// evaluates (and is not empty) must give the same value in parentheses, from the same variables; one that fails
// must fail with a shell error, never anything else.
#include "shell_fuzz.h"

#include <cstdlib>
#include <string>

using namespace shell;

namespace {

struct Evaluation {
    std::string text;
    int32_t value = 0;
};

void evaluate(void *arg)
{
    auto *job = static_cast<Evaluation *>(arg);
    job->value = arith_evaluate(job->text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    shell_fuzz::set_up(false);
    static bool variables_set = false;
    if (!variables_set) {
        variables_set = true;
        set_variable("self", "self", 0);
        set_variable("big", "2147483647", 0);
        set_variable("hex", "0x7f", 0);
    }
    Evaluation plain{shell_fuzz::text_of(data, size)};
    int code = shell_fuzz::run_quietly(evaluate, &plain);
    shell_fuzz::restore_variables();
    if (code >= 0 && code != EXC_ERROR)
        abort();
    // An empty expression is 0, but empty parentheses are an error.
    if (code < 0 && plain.text.find_first_not_of(" \t\n") != std::string::npos) {
        Evaluation grouped{"(" + plain.text + ")"};
        if (shell_fuzz::run_quietly(evaluate, &grouped) >= 0 || grouped.value != plain.value)
            abort();
        shell_fuzz::restore_variables();
    }
    return 0;
}
