// The recursive copier and remover of cp, mv and rm, their yes/no question, and the tree walker
// of chmod and chown.
#include "runtime/file_ops.h"

#include "runtime/runtime.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using owned_string = std::unique_ptr<char, free_deleter>;

// Writes a question (prefixed by the running applet's name) to standard error and reads the answer.
bool ask(const char *format, ...)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", running_applet_name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    return ask_yes_no();
}

// The names in a directory except "." and "..", read at once so that the caller can change the
// directory while it works through them and never holds more than one directory open.
enum class listing { read, not_opened, not_closed };

listing read_entries(const char *path, std::vector<std::string> &names)
{
    DIR *dir = opendir(path);
    if (!dir)
        return listing::not_opened;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        names.emplace_back(name);
    }
    return closedir(dir) == 0 ? listing::read : listing::not_closed;
}

// Directories created by the copier, so that copying a directory into itself stops after one
// level: 311 buckets keyed by the inode number, entries pushed at the front of their bucket.
constexpr unsigned identity_buckets = 311;

struct dir_identity {
    ino_t inode;
    dev_t device;
    std::string name;
    dir_identity *next;
};

dir_identity **identity_table;

bool identity_known(const struct stat &st)
{
    if (!identity_table)
        return false;
    for (const dir_identity *e = identity_table[st.st_ino % identity_buckets]; e; e = e->next) {
        if (e->inode == st.st_ino && e->device == st.st_dev)
            return true;
    }
    return false;
}

void identity_record(const struct stat &st, const char *name)
{
    if (!identity_table)
        identity_table = new dir_identity *[identity_buckets]();
    dir_identity *&head = identity_table[st.st_ino % identity_buckets];
    head = new dir_identity{st.st_ino, st.st_dev, name, head};
}

// Times, owner and mode of the source onto the copy. Failures are reported, never fatal to
// the copy.
void preserve_attributes(const char *destination, const struct stat &source)
{
    const timespec times[2] = {source.st_atim, source.st_mtim};
    if (utimensat(AT_FDCWD, destination, times, 0) < 0)
        warn_errno("cannot preserve %s of '%s'", "times", destination);
    mode_t mode = source.st_mode & 07777;
    if (chown(destination, source.st_uid, source.st_gid) < 0) {
        mode &= ~(S_ISUID | S_ISGID);
        warn_errno("cannot preserve %s of '%s'", "ownership", destination);
    }
    if (chmod(destination, mode) < 0)
        warn_errno("cannot preserve %s of '%s'", "permissions", destination);
}

// The mode a new copy is created with: never set-user-ID or set-group-ID. A copy belongs to
// whoever made it, and root copying someone's set-user-ID program must not make it run as root,
// not even for as long as the data takes; preservation puts the bits back once the owner is set.
mode_t creation_mode(const struct stat &source)
{
    return source.st_mode & 07777 & ~(S_ISUID | S_ISGID);
}

int copy_directory(const char *source, const char *destination, const struct stat &src,
                   bool dest_exists, const struct stat &dst, unsigned flags)
{
    if (!(flags & FILEOP_RECURSE)) {
        warn_msg("omitting directory '%s'", source);
        return -1;
    }
    if (identity_known(src)) {
        warn_msg("recursion detected, omitting directory '%s'", source);
        return -1;
    }
    if (dest_exists && !S_ISDIR(dst.st_mode)) {
        warn_msg("target '%s' is not a directory", destination);
        return -1;
    }
    // Created with owner access whatever the source allows, so that the contents can go in;
    // the real mode is set once they are there.
    mode_t saved_mask = umask(0);
    struct stat created;
    if (!dest_exists) {
        mode_t mode = src.st_mode & 07777;
        if (!(flags & FILEOP_PRESERVE))
            mode &= ~saved_mask;
        int r = mkdir(destination, mode | S_IRWXU);
        umask(saved_mask);
        if (r < 0) {
            warn_errno("cannot create directory '%s'", destination);
            return -1;
        }
        if (lstat(destination, &created) < 0) {
            warn_errno("cannot stat '%s'", destination);
            return -1;
        }
    } else {
        umask(saved_mask);
        created = dst;
    }
    identity_record(created, destination);

    // A directory that cannot be read fails the copy, but the copy still gets its mode.
    std::vector<std::string> names;
    int status = read_entries(source, names) == listing::not_opened ? -1 : 0;
    for (const std::string &name : names) {
        owned_string from(concat_path(source, name.c_str()));
        owned_string to(concat_path(destination, name.c_str()));
        if (copy_path(from.get(), to.get(), flags) < 0)
            status = -1;
    }
    if (!dest_exists && chmod(destination, src.st_mode & 07777 & ~saved_mask) < 0)
        warn_errno("cannot preserve %s of '%s'", "permissions", destination);
    if (flags & FILEOP_PRESERVE)
        preserve_attributes(destination, src);
    return status;
}

// A hard link cannot join two file systems (link does not follow a symbolic link as source).
bool on_other_file_systems(const char *source, const char *destination)
{
    struct stat src, dst;
    return lstat(source, &src) == 0 && lstat(destination, &dst) == 0 && src.st_dev != dst.st_dev;
}

int make_link(const char *source, const char *destination, bool dest_exists, unsigned flags)
{
    auto link_once = [&] {
        return (flags & FILEOP_SYMLINK) ? symlink(source, destination) : link(source, destination);
    };
    if (link_once() == 0)
        return 0;
    // Only something in the way is worth removing; any other failure (no such directory, a
    // read-only or another file system) would fail again.
    if (!dest_exists && errno != EEXIST) {
        warn_errno("cannot create link '%s'", destination);
        return -1;
    }
    // What is in the way is not removed for a hard link that could not take its place.
    if (!(flags & FILEOP_SYMLINK) && on_other_file_systems(source, destination)) {
        errno = EXDEV;
        warn_errno("cannot create link '%s'", destination);
        return -1;
    }
    int r = confirm_and_unlink(destination, flags);
    if (r <= 0)
        return r;
    if (link_once() < 0) {
        warn_errno("cannot create link '%s'", destination);
        return -1;
    }
    return 0;
}

int copy_regular(const char *source, const char *destination, const struct stat &src,
                 bool dest_exists, const struct stat &dst, unsigned flags)
{
    int in = open_or_warn(source, O_RDONLY);
    if (in < 0)
        return -1;
    const mode_t mode = creation_mode(src);
    // An existing file is overwritten in place (same inode) only when nobody is to be asked and
    // it is not a symbolic link, which would write through to its target.
    int open_flags = O_WRONLY | O_CREAT | O_EXCL;
    if (dest_exists && !(flags & (FILEOP_INTERACTIVE | FILEOP_RECURSE)) && !S_ISLNK(dst.st_mode))
        open_flags = O_WRONLY | O_CREAT | O_TRUNC;
    int out = open(destination, open_flags, mode);
    if (out < 0) {
        if (!dest_exists && errno != EEXIST) {
            warn_errno("can't open '%s'", destination);
            close(in);
            return -1;
        }
        int r = confirm_and_unlink(destination, flags);
        if (r <= 0) {
            close(in);
            return r;
        }
        out = open_or_warn_mode(destination, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (out < 0) {
            close(in);
            return -1;
        }
    }
    int status = copy_fd_to_eof(in, out) < 0 ? -1 : 0;
    if (close(out) < 0) {
        warn_errno("cannot close '%s'", destination);
        status = -1;
    }
    close(in);
    if (flags & FILEOP_PRESERVE)
        preserve_attributes(destination, src);
    return status;
}

int copy_special(const char *source, const char *destination, const struct stat &src,
                 bool dest_exists, unsigned flags)
{
    if (dest_exists) {
        errno = EEXIST;
        int r = confirm_and_unlink(destination, flags);
        if (r <= 0)
            return r;
    }
    if (S_ISLNK(src.st_mode)) {
        owned_string target(read_link_or_warn(source));
        // A link that cannot be read is not copied: that is a failure, not a success.
        if (!target)
            return -1;
        if (symlink(target.get(), destination) < 0) {
            warn_errno("cannot create symlink '%s'", destination);
            return -1;
        }
        if ((flags & FILEOP_PRESERVE) && lchown(destination, src.st_uid, src.st_gid) < 0)
            warn_errno("cannot preserve %s of '%s'", "ownership", destination);
        return 0;
    }
    if (S_ISCHR(src.st_mode) || S_ISBLK(src.st_mode) || S_ISSOCK(src.st_mode) || S_ISFIFO(src.st_mode)) {
        if (mknod(destination, (src.st_mode & S_IFMT) | creation_mode(src), src.st_rdev) < 0) {
            warn_errno("cannot create '%s'", destination);
            return -1;
        }
        if (flags & FILEOP_PRESERVE)
            preserve_attributes(destination, src);
        return 0;
    }
    warn_msg("unrecognized file '%s' with mode %x", source, static_cast<unsigned>(src.st_mode));
    return -1;
}

}  // namespace

bool ask_yes_no()
{
    int first = EOF;
    for (;;) {
        int c = std::getchar();
        if (c == EOF || c == '\n')
            break;
        if (first == EOF && !std::isspace(static_cast<unsigned char>(c)))
            first = c;
    }
    return first == 'y' || first == 'Y';
}

int confirm_and_unlink(const char *destination, unsigned flags)
{
    if ((flags & FILEOP_INTERACTIVE) && !ask("overwrite '%s'? ", destination))
        return 0;
    if (unlink(destination) < 0) {
        warn_errno("cannot remove '%s'", destination);
        return -1;
    }
    return 1;
}

int copy_path(const char *source, const char *destination, unsigned flags)
{
    const bool linking = flags & (FILEOP_HARDLINK | FILEOP_SYMLINK);
    struct stat src;
    int r = (flags & FILEOP_DEREFERENCE) ? stat(source, &src) : lstat(source, &src);
    if (r < 0) {
        // A dangling source may still be linked to.
        if (linking)
            return make_link(source, destination, false, flags);
        warn_errno("cannot stat '%s'", source);
        return -1;
    }

    struct stat dst;
    bool dest_exists = lstat(destination, &dst) == 0;
    if (dest_exists) {
        if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
            warn_msg("'%s' and '%s' are the same file", source, destination);
            return -1;
        }
    } else if (errno != ENOENT) {
        warn_errno("cannot stat '%s'", destination);
        return -1;
    }

    if (S_ISDIR(src.st_mode))
        return copy_directory(source, destination, src, dest_exists, dst, flags);
    if (linking)
        return make_link(source, destination, dest_exists, flags);
    if (S_ISREG(src.st_mode))
        return copy_regular(source, destination, src, dest_exists, dst, flags);
    return copy_special(source, destination, src, dest_exists, flags);
}

int remove_path(const char *path, unsigned flags)
{
    struct stat st;
    if (lstat(path, &st) < 0) {
        if (errno == ENOENT) {
            if (flags & FILEOP_FORCE)
                return 0;
            warn_errno("cannot remove '%s'", path);
            return -1;
        }
        warn_errno("cannot stat '%s'", path);
        return -1;
    }
    const bool interactive = flags & FILEOP_INTERACTIVE;
    // Someone at a terminal is asked before a protected file goes, unless told to force it.
    auto protected_at_terminal = [&] {
        return !(flags & FILEOP_FORCE) && access(path, W_OK) < 0 && isatty(STDIN_FILENO);
    };

    if (S_ISDIR(st.st_mode)) {
        if (!(flags & FILEOP_RECURSE)) {
            warn_msg("%s: is a directory", path);
            return -1;
        }
        if ((interactive || protected_at_terminal()) && !ask("descend into directory '%s'? ", path))
            return 0;
        std::vector<std::string> names;
        listing result = read_entries(path, names);
        if (result == listing::not_opened)
            return -1;
        int status = 0;
        if (result == listing::not_closed) {
            warn_errno("cannot close '%s'", path);
            status = -1;
        }
        for (const std::string &name : names) {
            owned_string entry(concat_path(path, name.c_str()));
            if (remove_path(entry.get(), flags) < 0)
                status = -1;
        }
        if (interactive && !ask("remove directory '%s'? ", path))
            return status;
        if (rmdir(path) < 0) {
            warn_errno("cannot remove '%s'", path);
            return -1;
        }
        return status;
    }

    if ((interactive || (!S_ISLNK(st.st_mode) && protected_at_terminal())) &&
        !ask("remove '%s'? ", path))
        return 0;
    if (unlink(path) < 0) {
        warn_errno("cannot remove '%s'", path);
        return -1;
    }
    return 0;
}

bool walk_tree(const char *path, unsigned flags, walk_action file_action, walk_action dir_action,
               void *data, int depth)
{
    struct stat st;
    bool follow = (flags & WALK_FOLLOW) || (depth == 0 && (flags & WALK_FOLLOW_TOP));
    if ((follow ? stat(path, &st) : lstat(path, &st)) < 0) {
        warn_errno("%s", path);
        return false;
    }
    if (!S_ISDIR(st.st_mode))
        return file_action ? file_action(path, &st, data, depth) != WALK_FAILED : true;
    if (!(flags & WALK_RECURSE))
        return dir_action ? dir_action(path, &st, data, depth) != WALK_FAILED : true;

    if (!(flags & WALK_DEPTH_FIRST) && dir_action) {
        int r = dir_action(path, &st, data, depth);
        if (r == WALK_FAILED) {
            warn_errno("%s", path);
            return false;
        }
        if (r == WALK_SKIP_CONTENTS)
            return true;
    }
    std::vector<std::string> names;
    if (read_entries(path, names) == listing::not_opened) {
        warn_errno("%s", path);
        return false;
    }
    bool ok = true;
    for (const std::string &name : names) {
        owned_string entry(concat_path(path, name.c_str()));
        if (!walk_tree(entry.get(), flags, file_action, dir_action, data, depth + 1))
            ok = false;
    }
    if ((flags & WALK_DEPTH_FIRST) && dir_action &&
        dir_action(path, &st, data, depth) == WALK_FAILED) {
        warn_errno("%s", path);
        return false;
    }
    return ok;
}
