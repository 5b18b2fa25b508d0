// The user and group database, read from /etc/passwd and /etc/group directly (quillon is linked
// statically, where the C library's name-service look-ups are not dependable).
#pragma once

#include <sys/types.h>

struct user_record {
    char name[64];
    uid_t uid;
    gid_t gid;
    char home[256];
    char shell[256];
};

struct group_record {
    char name[64];
    gid_t gid;
};

// Each returns true and fills the record when a line matches (the first one wins).
bool find_user_by_name(const char *name, user_record *record);
bool find_user_by_uid(uid_t uid, user_record *record);
bool find_group_by_name(const char *name, group_record *record);
bool find_group_by_gid(gid_t gid, group_record *record);

// The files read; tests point these elsewhere.
extern const char *user_db_passwd_path;   // "/etc/passwd"
extern const char *user_db_group_path;    // "/etc/group"
