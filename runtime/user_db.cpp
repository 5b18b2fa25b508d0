// Colon-separated lines of /etc/passwd (name:password:uid:gid:gecos:home:shell) and /etc/group
// (name:password:gid:members). Lines that do not parse are skipped.
#include "runtime/user_db.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Looks up users and groups by reading the database file from the top on each call, with no cache.
// Each find function hands scan_file a lambda; scan_file splits a line into fields, and the lambda
// compares the key and converts the fields into the caller's record. The record is written while
// lines are tried, so its contents count only when the function returns true. The path variables
// are read at call time, so a change affects the next look-up.
const char *user_db_passwd_path = "/etc/passwd";
const char *user_db_group_path = "/etc/group";

namespace {

constexpr int max_fields = 7;

// Splits a line in place at ':'; returns the number of fields.
int split_fields(char *line, char *fields[max_fields])
{
    // At least one field results, even from an empty line, so the matchers may read fields[0]
    // before checking the count. The seventh field keeps any further colons.
    int n = 0;
    char *p = line;
    for (;;) {
        fields[n++] = p;
        char *colon = strchr(p, ':');
        if (!colon || n == max_fields)
            break;
        *colon = '\0';
        p = colon + 1;
    }
    return n;
}

bool parse_id(const char *text, unsigned *id)
{
    if (!*text)
        return false;
    // The check below depends on strict_strtou reporting a bad number through errno.
    unsigned long value = strict_strtou(text, nullptr, 10);
    // 4294967294 is the largest ID accepted; 4294967295 would equal (uid_t)-1.
    if (errno != 0 || value > 0xfffffffeUL)
        return false;
    *id = static_cast<unsigned>(value);
    return true;
}

bool copy_field(char *destination, size_t size, const char *source)
{
    // A field that does not fit with its NUL is refused, not cut: 63 characters fit a 64-byte
    // name, 64 do not.
    if (strlen(source) >= size)
        return false;
    strcpy(destination, source);
    return true;
}

// Calls match(fields, count) for every line of the file until it returns true.
template <typename Match> bool scan_file(const char *path, Match match)
{
    FILE *file = fopen(path, "re");
    if (!file)
        return false;
    bool found = false;
    // Parsing IDs changes errno, so the value from after the open is put back at the end.
    int saved = errno;
    while (char *line = read_line_alloc_stripped(file)) {
        char *fields[max_fields];
        int count = split_fields(line, fields);
        found = match(fields, count);
        // The fields point into line, so match must have copied what it needs by now.
        free(line);
        if (found)
            break;
    }
    fclose(file);
    errno = saved;
    return found;
}

bool user_from_fields(char **fields, int count, user_record *record)
{
    if (count < 7)
        return false;
    unsigned uid, gid;
    if (!parse_id(fields[2], &uid) || !parse_id(fields[3], &gid))
        return false;
    if (!copy_field(record->name, sizeof record->name, fields[0]) ||
        !copy_field(record->home, sizeof record->home, fields[5]) ||
        !copy_field(record->shell, sizeof record->shell, fields[6]))
        return false;
    record->uid = uid;
    record->gid = gid;
    return true;
}

bool group_from_fields(char **fields, int count, group_record *record)
{
    if (count < 3)
        return false;
    unsigned gid;
    if (!parse_id(fields[2], &gid) || !copy_field(record->name, sizeof record->name, fields[0]))
        return false;
    record->gid = gid;
    return true;
}

}  // namespace

bool find_user_by_name(const char *name, user_record *record)
{
    return scan_file(user_db_passwd_path, [&](char **fields, int count) {
        return strcmp(fields[0], name) == 0 && user_from_fields(fields, count, record);
    });
}

bool find_user_by_uid(uid_t uid, user_record *record)
{
    // The uid is compared after conversion, so a line with an unusable field is passed over even
    // if its uid is the one sought.
    return scan_file(user_db_passwd_path, [&](char **fields, int count) {
        return user_from_fields(fields, count, record) && record->uid == uid;
    });
}

bool find_group_by_name(const char *name, group_record *record)
{
    return scan_file(user_db_group_path, [&](char **fields, int count) {
        return strcmp(fields[0], name) == 0 && group_from_fields(fields, count, record);
    });
}

bool find_group_by_gid(gid_t gid, group_record *record)
{
    return scan_file(user_db_group_path, [&](char **fields, int count) {
        return group_from_fields(fields, count, record) && record->gid == gid;
    });
}
