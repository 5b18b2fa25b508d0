// The usage display: "Usage: NAME TEXT" for the running applet, unpacked from the stored stream.
#include "runtime/usage.h"
#include "runtime/runtime.h"

#include <bzlib.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Prints the running applet's usage text on standard error and ends the program. The texts lie in
// one bzip2-packed block, so they are unpacked whole and then walked from NUL to NUL up to the
// text whose position equals the applet's index from find_applet. When unpacking fails or the
// applet is not found, the display is left out and the exit still happens.
char *unpack_usage_texts()
{
    char *block = static_cast<char *>(malloc_or_warn(usage_block_size));
    if (!block)
        return nullptr;
    unsigned size = static_cast<unsigned>(usage_block_size);
    int r = BZ2_bzBuffToBuffDecompress(block, &size,
                                       const_cast<char *>(reinterpret_cast<const char *>(usage_stream)),
                                       static_cast<unsigned>(usage_stream_size), 0, 0);
    if (r == BZ_MEM_ERROR)
        warn_msg("memory exhausted");
    // A block of any other size is refused, since the strlen walk relies on the stored
    // terminators.
    if (r != BZ_OK || size != usage_block_size) {
        free(block);
        return nullptr;
    }
    return block;
}

void show_usage_and_exit()
{
    char *block = unpack_usage_texts();
    int index = block ? find_applet(running_applet_name) : -1;
    if (index >= 0) {
        // Index 2 in "a\0bc\0d" steps over 2 and then 3 bytes, landing on "d".
        const char *text = block;
        for (int i = 0; i < index; ++i)
            text += strlen(text) + 1;
        // The whole display in one piece, so it is never cut short half-way.
        char *display = text[0] == '\b'
                            ? asprintf_or_die("%s multi-call binary\n\nNo help available.\n\n",
                                              version_banner)
                            : asprintf_or_die("%s multi-call binary\n\nUsage: %s %s\n\n",
                                              version_banner, running_applet_name, text);
        fflush(stdout);
        write_fully(STDERR_FILENO, display, strlen(display));
        free(display);
    }
    free(block);
    fatal_exit();
}
