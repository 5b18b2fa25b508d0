// Mode texts, octal and symbolic.
#include "runtime/runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Checks parse_mode_spec against a table of texts, each with a starting mode, a creation mask and
// the expected outcome. The process umask is set before the call because clauses that name no
// class, such as "=r", are filtered by it, and the caller's mask is put back afterwards.
struct ModeCase {
    const char *text;
    mode_t before;
    mode_t creation_mask;
    int ok;
    mode_t after;   // with ok 0: must equal before
};

class ParseModeSpec : public testing::TestWithParam<ModeCase> {};

TEST_P(ParseModeSpec, AppliesOrRefuses)
{
    const ModeCase &c = GetParam();
    mode_t saved = umask(c.creation_mask);
    mode_t mode = c.before;
    int ok = parse_mode_spec(c.text, &mode);
    // umask returns the mask it replaces, so this one call both restores the saved mask and reads
    // what the parser left behind.
    mode_t mask_after = umask(saved);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(mode, c.ok ? c.after : c.before) << std::oct << c.text << " gave " << mode;
    EXPECT_EQ(mask_after, c.creation_mask) << "the creation mask is put back";
}

// "=r" on 0777 gives 0444 under mask 022 but 0400 under 077. In "a-x,+w" on 0555, the first clause
// leaves 0444 and the second adds 0222 without 022, which makes 0644.
INSTANTIATE_TEST_SUITE_P(
    Runtime, ParseModeSpec,
    testing::Values(
        ModeCase{"755", S_IFDIR | 0700, 022, 1, 0755},   // octal replaces file-type bits too
        ModeCase{"07777", 0, 022, 1, 07777}, ModeCase{"0", 0644, 022, 1, 0},
        ModeCase{"10000", 0644, 022, 0, 0}, ModeCase{"75x", 0644, 022, 0, 0},
        ModeCase{"8", 0644, 022, 0, 0},
        ModeCase{"u+x,g-w", S_IFREG | 0664, 022, 1, S_IFREG | 0744},
        ModeCase{"=r", 0777, 022, 1, 0444}, ModeCase{"=r", 0777, 077, 1, 0400},
        ModeCase{"a+X", S_IFREG | 0644, 022, 1, S_IFREG | 0644},
        ModeCase{"a+X", S_IFREG | 0744, 022, 1, S_IFREG | 0755},
        ModeCase{"a+X", S_IFDIR | 0600, 022, 1, S_IFDIR | 0711},
        ModeCase{"a=rX", S_IFDIR | 0700, 022, 1, S_IFDIR | 0555},   // "=" cleared x: X too
        ModeCase{"u", 0644, 022, 0, 0}, ModeCase{"u+z", 0644, 022, 0, 0},
        ModeCase{"ug", 0644, 022, 0, 0}, ModeCase{"u*x", 0644, 022, 0, 0},
        ModeCase{"g=u", 0740, 022, 1, 0770}, ModeCase{"o=g", 0750, 0, 1, 0755},
        ModeCase{"go=", 0777, 022, 1, 0700}, ModeCase{"+t", 0755, 0, 1, 01755},
        ModeCase{"u+s", 0755, 022, 1, 04755}, ModeCase{"o+s", 0755, 022, 1, 0755},
        ModeCase{"a-x,+w", 0555, 022, 1, 0644}, ModeCase{"u+rw-x", 0700, 022, 1, 0600},
        ModeCase{",,u+x,", 0600, 022, 1, 0700}, ModeCase{"+", 0640, 022, 1, 0640},
        ModeCase{"ugo-rwx", 04777, 022, 1, 04000}, ModeCase{"a-rwxst", 07777, 022, 1, 0}));

}  // namespace
