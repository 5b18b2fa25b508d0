// The stack arena, interrupt holding and the message format.
#include "tree_text.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace shell;
using namespace shell_test;

namespace {

TEST(ShellArena, SmallAllocationsComeFromTheCurrentBlock)
{
    init_shell_once();
    ArenaMark m;
    arena_mark(&m);
    ArenaBlock *block = arena.block;
    char *a = static_cast<char *>(arena_alloc(1));
    char *b = static_cast<char *>(arena_alloc(13));
    EXPECT_EQ(b - a, 8);                   // requests are brought up to a multiple of 8
    EXPECT_EQ(arena.block, block);
    arena_release(&m);
    EXPECT_EQ(arena.next_free, a);
}

// The first 504 bytes come from the block inside the state record: no heap at all.
TEST(ShellArena, FirstBlockHoldsTheFirst504Bytes)
{
    init_shell_once();
    ASSERT_EQ(arena.marks, nullptr);   // every test gives back what it took
    ASSERT_EQ(arena.block, &state.first_block.hdr);
    ArenaMark m;
    arena_mark(&m);
    char *start = arena.next_free;
    size_t room = arena.left;
    ASSERT_LE(room, 504u);
    arena_alloc(room);
    EXPECT_EQ(arena.block, &state.first_block.hdr);
    EXPECT_EQ(arena.next_free, start + room);
    arena_alloc(1);   // the next byte needs a block from the heap
    EXPECT_NE(arena.block, &state.first_block.hdr);
    EXPECT_EQ(arena.block->prev, &state.first_block.hdr);
    arena_release(&m);
    EXPECT_EQ(arena.block, &state.first_block.hdr);
    EXPECT_EQ(arena.next_free, start);
    EXPECT_EQ(arena.left, room);
}

TEST(ShellArena, LongStringUnderMarkLeavesNoBlockBehind)
{
    init_shell_once();
    ArenaMark m;
    arena_mark(&m);
    ArenaBlock *block = arena.block;
    char *before = arena.next_free;
    char *p = arena_string_start();
    for (int i = 0; i < 5000; i++)
        p = arena_put_char(p, 'a' + i % 26);
    p = arena_put_char(p, '\0');
    char *s = arena_finish_string(p);
    ASSERT_EQ(strlen(s), 5000u);
    for (int i = 0; i < 5000; i++)
        ASSERT_EQ(s[i], 'a' + i % 26) << i;
    EXPECT_NE(arena.block, block);
    arena_release(&m);
    EXPECT_EQ(arena.block, block);
    EXPECT_EQ(arena.next_free, before);
}

TEST(ShellArena, MarksFollowAReallocatedBlock)
{
    init_shell_once();
    ArenaMark outer;
    arena_mark(&outer);
    // force a fresh block, then grow a string that starts at its very beginning
    arena_alloc(arena.left);
    char *p = arena_string_start();
    p = arena_put_char(p, 'x');
    ArenaBlock *fresh = arena.block;
    ASSERT_NE(fresh, outer.block);
    ArenaMark inner;
    arena_mark(&inner);   // refers to the fresh block at its start
    p = arena_string_start();
    for (int i = 0; i < 3000; i++)
        p = arena_put_char(p, 'y');
    EXPECT_EQ(inner.block, arena.block);   // the mark followed the block
    EXPECT_EQ(inner.next_free, reinterpret_cast<char *>(arena.block) + sizeof(ArenaBlock));
    arena_release(&inner);
    arena_release(&outer);
    EXPECT_EQ(arena.block, outer.block);
}

TEST(ShellArena, GivingBackReturnsSpace)
{
    init_shell_once();
    ArenaScope scope;
    char *p = arena_string_start();
    p = arena_put_text(p, "hello");
    size_t left = arena.left;
    char *s = arena_finish_string(p);
    EXPECT_EQ(arena.left, left - 8);
    arena_give_back(s);
    EXPECT_EQ(arena.left, left);
    EXPECT_EQ(arena.next_free, s);
}

// A here-document body longer than 1024 bytes goes out to its descriptor in pieces.
TEST(ShellArena, HereDocumentSpillsToDescriptor)
{
    init_shell_once();
    ArenaScope scope;
    char path[] = "/tmp/shell-heredoc-XXXXXX";
    int fd = mkstemp(path);
    unlink(path);
    ASSERT_GE(fd, 0);
    arena.heredoc_fd = fd;
    std::string expected;
    char *p = arena_string_start();
    size_t peak = 0;
    for (int i = 0; i < 20000; i++) {
        char c = static_cast<char>('0' + i % 10);
        p = arena_put_char(p, c);
        expected += c;
        peak = std::max(peak, static_cast<size_t>(p - arena_string_start()));
    }
    write_all(fd, arena_string_start(), static_cast<size_t>(p - arena_string_start()));
    arena.heredoc_fd = -1;
    EXPECT_LT(peak, 4096u);   // never held whole
    std::string got;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(got, expected);
}

// An interrupt that arrives while interrupts are held is delivered when the count drops to 0.
TEST(ShellInterrupts, HeldInterruptArrivesAtRelease)
{
    init_shell_once();
    state.hold_count = 0;
    hold_interrupts();
    hold_interrupts();
    traps.signals_raise_count = 1;
    record_signal(SIGUSR1);   // what the handler does
    EXPECT_EQ(state.interrupt_pending, 1);
    release_interrupts();
    int code = -1;
    try {
        release_interrupts();
    } catch (const ShellException &e) {
        code = e.code;
    }
    traps.signals_raise_count = 0;
    traps.received[SIGUSR1] = 0;
    EXPECT_EQ(code, EXC_SIGNAL);
    EXPECT_EQ(state.interrupt_pending, 0);
    EXPECT_EQ(state.hold_count, 1);   // raising holds interrupts until a handler releases them
    state.hold_count = 0;
}

TEST(ShellInterrupts, SignalsWithoutTrapDoNotRaise)
{
    init_shell_once();
    record_signal(SIGUSR2);
    EXPECT_EQ(state.interrupt_pending, 0);
    EXPECT_EQ(traps.received[SIGUSR2], 1);
    traps.received[SIGUSR2] = 0;
}

struct MessageCase {
    const char *arg0;
    const char *command_name;
    const char *expected;
};

TEST(ShellMessages, Format)
{
    init_shell_once();
    MessageCase cases[] = {
        {"sh", nullptr, "sh: can't cd to /x\n"},
        {"sh", "cd", "sh: cd: line 7: can't cd to /x\n"},
        {"script", "script", "script: line 7: can't cd to /x\n"},
    };
    for (const auto &c : cases) {
        const char *saved0 = state.arg0, *saved_name = state.command_name;
        state.arg0 = c.arg0;
        state.command_name = c.command_name;
        set_parser_line(7);
        int code;
        std::string err = capture_stderr([](void *) { report_warning("can't cd to %s", "/x"); },
                                         nullptr, &code);
        state.arg0 = saved0;
        state.command_name = saved_name;
        EXPECT_EQ(err, c.expected);
        EXPECT_EQ(code, -1);
    }
    int code;
    std::string err = capture_stderr([](void *) { raise_error("%s: bad", "x"); }, nullptr, &code);
    EXPECT_EQ(code, EXC_ERROR);
    EXPECT_EQ(err, "sh: x: bad\n");
    state.hold_count = 0;
    EXPECT_STREQ(error_text(ENOENT, "not found"), "not found");
    EXPECT_STREQ(error_text(EACCES, "not found"), strerror(EACCES));
}

}  // namespace
