// libFuzzer target: a hostile /etc/passwd and /etc/group (the same bytes for both) through the
// user database. What must hold: a user found by the name on the first line carries that name, and
// its uid finds a user again (the first line with it); a group found by gid carries that gid;
// every field is NUL-terminated in its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/user_db.h"
#include "tests/support/fuzz_memory_file.h"

namespace {

void check_user(const user_record &u)
{
    if (!memchr(u.name, '\0', sizeof u.name) || !memchr(u.home, '\0', sizeof u.home) ||
        !memchr(u.shell, '\0', sizeof u.shell))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    user_db_passwd_path = memory_file(data, size);
    user_db_group_path = user_db_passwd_path;

    std::string text(reinterpret_cast<const char *>(data), size);
    std::string first = text.substr(0, text.find_first_of(":\n"));
    first.resize(strnlen(first.c_str(), first.size()));

    user_record user;
    if (find_user_by_name(first.c_str(), &user)) {
        check_user(user);
        if (first != user.name)
            abort();
        user_record again;
        if (!find_user_by_uid(user.uid, &again))
            abort();
        check_user(again);
        if (again.uid != user.uid)
            abort();
    }
    if (find_user_by_uid(0, &user))
        check_user(user);
    group_record group;
    if (find_group_by_gid(0, &group) && (group.gid != 0 || !memchr(group.name, '\0', sizeof group.name)))
        abort();
    if (find_group_by_name(first.c_str(), &group) && first != group.name)
        abort();
    return 0;
}
