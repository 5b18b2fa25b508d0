#include "copy_modes_support.h"
using namespace copy_modes;
class CopyModesCp : public testing::TestWithParam<FileCase> {};
TEST_P(CopyModesCp, Run) { check_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, CopyModesCp, testing::Values(
    FileCase{"plain", "a=hi", {"cp", "a", "b"}, "", "", "", 0, "a=hi b=hi"}
), case_name);
