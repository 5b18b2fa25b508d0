// chown: change the owner and group of files, optionally through whole trees.
#include "runtime/applets.h"
#include "runtime/file_ops.h"
#include "runtime/runtime.h"
#include "runtime/user_db.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_R = 1 << 0,  // recurse into directories
    OPT_h = 1 << 1,  // change symbolic links themselves, not their targets
};

// A user id and a group id, each -1 when it is to stay unchanged.
struct owner_request {
    uid_t uid;
    gid_t gid;
};

void parse_owner_group(owner_request *request, const char *text);

struct chown_job {
    owner_request request;
    bool links_themselves;
};

int change_owner(const char *path, const struct stat *status, void *data, int depth);

}  // namespace

int chown_main(int, char **argv)
{
    uint32_t opts = parse_options(argv, "Rh", "-2");
    char **operands = argv + optind;

    chown_job job{};
    parse_owner_group(&job.request, operands[0]);
    job.links_themselves = opts & OPT_h;
    unsigned flags = WALK_DEPTH_FIRST | ((opts & OPT_R) ? WALK_RECURSE : 0);
    int status = 0;
    for (char **file = operands + 1; *file; ++file) {
        if (!walk_tree(*file, flags, change_owner, change_owner, &job, 0))
            status = 1;
    }
    return status;
}

namespace {

constexpr uid_t unchanged_uid = static_cast<uid_t>(-1);
constexpr gid_t unchanged_gid = static_cast<gid_t>(-1);

// A clean decimal id. 4294967295 means "unchanged" to the kernel and larger numbers would wrap
// (to root, among others), so those count as names.
bool parse_id(const char *text, unsigned long *id)
{
    unsigned long value = strict_strtou(text, nullptr, 10);
    if (errno != 0 || value >= 0xffffffffUL)
        return false;
    *id = value;
    return true;
}

void parse_owner_group(owner_request *request, const char *text)
{
    request->uid = unchanged_uid;
    request->gid = unchanged_gid;
    std::string owner = text;
    if (size_t dot = owner.find('.'); dot != std::string::npos)
        owner[dot] = ':';
    unsigned long id;
    size_t colon = owner.find(':');

    if (colon == std::string::npos) {
        user_record user;
        if (parse_id(owner.c_str(), &id))
            request->uid = static_cast<uid_t>(id);
        else if (find_user_by_name(owner.c_str(), &user))
            request->uid = user.uid;
        else
            fatal_msg("unknown user name: %s", owner.c_str());
        return;
    }
    if (colon == 0) {
        std::string group_name = owner.substr(1);
        group_record group;
        if (parse_id(group_name.c_str(), &id))
            request->gid = static_cast<gid_t>(id);
        else if (find_group_by_name(group_name.c_str(), &group))
            request->gid = group.gid;
        else
            fatal_msg("unknown group name: %s", group_name.c_str());
        return;
    }

    if (owner.back() == ':')
        owner.pop_back();
    std::string user_part = owner.substr(0, colon);
    bool has_group = colon < owner.size();
    std::string group_part = has_group ? owner.substr(colon + 1) : std::string();

    // The user gives its login group unless a group is named.
    user_record user;
    if (parse_id(user_part.c_str(), &id)) {
        request->uid = static_cast<uid_t>(id);
        request->gid = find_user_by_uid(request->uid, &user) ? user.gid : static_cast<gid_t>(id);
    } else if (find_user_by_name(user_part.c_str(), &user)) {
        request->uid = user.uid;
        request->gid = user.gid;
    } else {
        fatal_msg("unknown user/group %s", text);
    }
    if (has_group) {
        group_record group;
        if (parse_id(group_part.c_str(), &id))
            request->gid = static_cast<gid_t>(id);
        else if (find_group_by_name(group_part.c_str(), &group))
            request->gid = group.gid;
        else
            fatal_msg("unknown user/group %s", text);
    }
}

int change_owner(const char *path, const struct stat *, void *data, int depth)
{
    const chown_job *job = static_cast<const chown_job *>(data);
    // Ids left at -1 stay as they are; inside a tree nothing is followed, so a link planted
    // there cannot redirect the change to a file elsewhere.
    bool on_link = job->links_themselves || depth > 0;
    int r = on_link ? lchown(path, job->request.uid, job->request.gid)
                    : chown(path, job->request.uid, job->request.gid);
    if (r < 0) {
        warn_errno("%s", path);
        return WALK_FAILED;
    }
    return WALK_OK;
}

}  // namespace
