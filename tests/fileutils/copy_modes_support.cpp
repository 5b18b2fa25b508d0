/*
 * Builds small file trees from a one-line notation, runs the program under test inside them and
 * turns what is left on disk back into the same notation for comparison. The first Sandbox moves
 * the process into its own mount namespace; each Sandbox then mounts a fresh tree there and
 * unmounts it when destroyed. check_case drives a whole table line: build the fixture, run,
 * compare output and status, then compare the listing. Setup failures are thrown as exceptions
 * carrying the errno text, while mismatches are reported as test expectations.
 */
#include "copy_modes_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

using namespace testing_support;

namespace copy_modes {

namespace {

// The users and groups the chown cases name.
constexpr const char passwd_text[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "alice:x:1000:1000:Alice:/home/alice:/bin/sh\n"
    "bob:x:1001:100:Bob:/home/bob:/bin/sh\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/bin/false\n";
// bob's login group is users (100) while alice has a group of her own (1000), so a uid and a login
// gid can be told apart in a listing.
constexpr const char group_text[] =
    "root:x:0:\n"
    "users:x:100:\n"
    "staff:x:50:alice\n"
    "alice:x:1000:\n"
    "nogroup:x:65534:\n";

// Empty until enter_namespace has picked the directory, so it also serves as the flag that the
// namespace was entered.
std::string base_dir;
int sandbox_count;

// Reads errno as it stands, so it must be called directly after the failing call, before another
// call can change it.
void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Runs at process exit. The tmpfs has to be detached first, as rmdir cannot remove a mount point.
void leave_base()
{
    if (!base_dir.empty()) {
        umount2(base_dir.c_str(), MNT_DETACH);
        rmdir(base_dir.c_str());
    }
}

void write_text(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A short write counts as a failure too, so a fixture file is never silently cut.
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        fail("write " + path);
    close(fd);
}

// Once per test process: a private mount namespace, a tmpfs for everything the tests make, and
// the user database bound over the real one.
void enter_namespace()
{
    if (!base_dir.empty())
        return;
    if (unshare(CLONE_NEWNS) < 0)
        fail("unshare");
    // Where mounts are shared, a new namespace still passes its mounts back to the old one. Making
    // everything private first keeps the binds over /etc below from reaching the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
        fail("mount --make-rprivate /");
    char templ[] = "/tmp/copy-modes.XXXXXX";
    if (!mkdtemp(templ))
        fail("mkdtemp");
    base_dir = templ;
    std::atexit(leave_base);
    // A tmpfs root is 1777 unless told otherwise; mode=755 gives it the mode of a usual directory.
    if (mount("tmpfs", templ, "tmpfs", 0, "mode=755") < 0)
        fail("mount tmpfs");
    write_text(base_dir + "/passwd", passwd_text);
    write_text(base_dir + "/group", group_text);
    if (mount((base_dir + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) < 0 ||
        mount((base_dir + "/group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) < 0)
        fail("bind user database");
    // Child processes inherit the umask, so the modes of files the program creates do not depend
    // on the shell that started the tests.
    umask(022);
}

std::string unescape(const std::string &text)
{
    // "*20" becomes twenty x's, while a lone "*" stays a literal star. A star followed by
    // something that is not a number makes stoul throw.
    if (text.size() > 1 && text[0] == '*')
        return std::string(std::stoul(text.substr(1)), 'x');
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only backslash-n is translated; other backslashes, including one at the very end, are
        // copied unchanged.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string escape(const std::string &data)
{
    // Runs shorter than 16 stay literal: a fixture's "*8" is listed as "xxxxxxxx", but "*16" comes
    // back as "*16". Expected trees must be written accordingly.
    if (data.size() >= 16 && std::all_of(data.begin(), data.end(), [](char c) { return c == 'x'; }))
        return "*" + std::to_string(data.size());
    std::string out;
    // Unsigned, so that byte 0xe9 is printed as \xe9; a negative char would be sign-extended by
    // the %x conversion.
    for (unsigned char c : data) {
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Splits at any run of white space, so no name or text in a fixture can contain a blank, and an
// empty fixture gives no tokens.
std::vector<std::string> split(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

void run_or_throw(const std::vector<std::string> &argv)
{
    RunResult r = run_program(argv.front(), argv);
    if (r.status != 0)
        throw std::runtime_error(argv.front() + " failed: " + r.err);
}

// Appends one token per entry, each directory directly before its contents. Sorting is by name
// within one directory, so "a/" and "a/b" come before "a.txt", although a plain sort of whole
// paths would put "a.txt" ahead of "a/b".
void list_into(const std::string &dir, const std::string &prefix, std::vector<std::string> &tokens)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        fail("opendir " + dir);
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        // mkfs.ext2 creates lost+found by itself; leaving it out lets a new ext2 mount list as
        // empty, like a tmpfs.
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") && std::strcmp(e->d_name, "lost+found"))
            names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string path = dir + "/" + name, shown = prefix + name;
        struct stat st;
        // lstat describes a symbolic link itself, so dangling links can be listed and linked
        // directories are not entered.
        if (lstat(path.c_str(), &st) < 0)
            fail("lstat " + path);
        std::string token;
        mode_t usual = 0644;
        switch (st.st_mode & S_IFMT) {
        case S_IFREG:
            token = shown + "=" + escape(read_file(path));
            break;
        case S_IFDIR:
            token = shown + "/";
            usual = 0755;
            break;
        case S_IFLNK: {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            // readlink adds no terminating null, so the length it returns bounds the string.
            token = shown + "->" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
            // Taking the link's own mode as the usual one means a link never gets an "@" suffix.
            usual = st.st_mode & 07777;
            break;
        }
        case S_IFIFO:
            token = shown + "|p";
            break;
        case S_IFSOCK:
            token = shown + "|s";
            break;
        default:
            token = shown + (S_ISBLK(st.st_mode) ? "|b" : "|c") + std::to_string(major(st.st_rdev)) + "," +
                    std::to_string(minor(st.st_rdev));
        }
        char suffix[64] = "";
        // The mask keeps the set-id and sticky bits: 04755 on a file gives "@4755", 0600 gives
        // "@0600", and 0644 adds nothing.
        if ((st.st_mode & 07777) != usual)
            std::snprintf(suffix, sizeof suffix, "@%04o", st.st_mode & 07777);
        token += suffix;
        if (st.st_uid != 0 || st.st_gid != 0)
            token += "%" + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
        // Directories are left out because their link count commonly reflects subdirectories
        // rather than hard links.
        if (!S_ISDIR(st.st_mode) && st.st_nlink > 1)
            token += "#" + std::to_string(st.st_nlink);
        tokens.push_back(token);
        if (S_ISDIR(st.st_mode))
            list_into(path, shown + "/", tokens);
    }
}

// For root the argv is returned unchanged, with the applet name as argv[0]. For another user
// setpriv starts the program, and the applet name becomes its first argument instead.
std::vector<std::string> program_argv(const std::vector<std::string> &argv, int user)
{
    if (!user)
        return argv;
    std::string id = std::to_string(user);
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                     build_path("quillon")};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock is not moved by changes to the system time, so a deadline computed from
    // it holds.
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

std::ostream &operator<<(std::ostream &os, const FileCase &c)
{
    os << c.name << " [" << c.fixture << "]";
    for (const std::string &a : c.argv)
        os << " " << a;
    return os;
}

// googletest uses this as the test name, so names must be unique within a table and made of
// letters, digits and underscores.
std::string case_name(const testing::TestParamInfo<FileCase> &info)
{
    return info.param.name;
}

Sandbox::Sandbox()
{
    enter_namespace();
    // The destructor unmounts but leaves the directories in place, so a number used twice would
    // make mkdir fail.
    std::string n = std::to_string(++sandbox_count);
    root_ = base_dir + "/tree" + n;
    scratch_ = base_dir + "/scratch" + n;
    if (mkdir(root_.c_str(), 0755) < 0 || mkdir(scratch_.c_str(), 0755) < 0)
        fail("mkdir sandbox");
    // A tmpfs of its own, so that the tree starts empty and its device differs from any other.
    if (mount("tmpfs", root_.c_str(), "tmpfs", 0, "mode=755") < 0)
        fail("mount sandbox");
    // The root goes in first and is therefore unmounted last, after the mounts build places inside
    // it.
    mounts_.push_back(root_);
}

Sandbox::~Sandbox()
{
    // Reverse order takes inner mounts off before the ones that hold them, and MNT_DETACH works
    // even while something still uses the mount.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
        umount2(it->c_str(), MNT_DETACH);
}

// Creates entries strictly in token order, so a directory must come before its contents and a file
// before a hard link to it. Suffixes are peeled off the end first: "d/@0700%1000:1000" loses its
// owner, then its octal mode, leaving "d/". A text containing "%" or "@" is thus misread unless a
// real suffix of that kind follows it.
void Sandbox::build(const std::string &fixture)
{
    for (std::string token : split(fixture)) {
        uid_t uid = 0;
        gid_t gid = 0;
        bool owned = false;
        if (size_t pct = token.rfind('%'); pct != std::string::npos) {
            std::string owner = token.substr(pct + 1);
            uid = static_cast<uid_t>(std::stoul(owner.substr(0, owner.find(':'))));
            gid = static_cast<gid_t>(std::stoul(owner.substr(owner.find(':') + 1)));
            owned = true;
            token.erase(pct);
        }
        // -1 means no mode was given, since 0 is a mode a fixture may ask for.
        int mode = -1;
        if (size_t at = token.rfind('@'); at != std::string::npos) {
            mode = static_cast<int>(std::stoul(token.substr(at + 1), nullptr, 8));
            token.erase(at);
        }
        std::string name, path;
        // The order of these tests matters. "a=>b" also contains "=", so the hard link test must
        // precede the regular file test, and "=" precedes "|" and the final "/" so that a text may
        // contain those.
        if (size_t arrow = token.find("->"); arrow != std::string::npos) {
            name = token.substr(0, arrow);
            path = *this / name;
            if (symlink(token.substr(arrow + 2).c_str(), path.c_str()) < 0)
                fail("symlink " + path);
        } else if (size_t hard = token.find("=>"); hard != std::string::npos) {
            name = token.substr(0, hard);
            path = *this / name;
            if (link((*this / token.substr(hard + 2)).c_str(), path.c_str()) < 0)
                fail("link " + path);
        } else if (size_t eq = token.find('='); eq != std::string::npos) {
            name = token.substr(0, eq);
            path = *this / name;
            write_text(path, unescape(token.substr(eq + 1)));
            // Unlike the mode passed to open, chmod is not filtered by the umask, so "@0666"
            // really gives 0666.
            chmod(path.c_str(), mode < 0 ? 0644 : static_cast<mode_t>(mode));
        } else if (size_t bar = token.find('|'); bar != std::string::npos) {
            name = token.substr(0, bar);
            path = *this / name;
            std::string kind = token.substr(bar + 1);
            mode_t type = kind[0] == 'p' ? S_IFIFO : kind[0] == 's' ? S_IFSOCK : kind[0] == 'b' ? S_IFBLK : S_IFCHR;
            dev_t dev = 0;
            if (type == S_IFBLK || type == S_IFCHR)
                dev = makedev(std::stoul(kind.substr(1)), std::stoul(kind.substr(kind.find(',') + 1)));
            if (mknod(path.c_str(), type | 0644, dev) < 0)
                fail("mknod " + path);
            chmod(path.c_str(), mode < 0 ? 0644 : static_cast<mode_t>(mode));
        } else if (size_t bang = token.find("/!"); bang != std::string::npos) {
            name = token.substr(0, bang);
            path = *this / name;
            std::string kind = token.substr(bang + 2);
            if (mkdir(path.c_str(), 0755) < 0)
                fail("mkdir " + path);
            if (kind == "ext2") {
                // The number of mounts so far makes the image name unique, and scratch_ keeps the
                // image out of the listing.
                std::string image = scratch_ + "/" + std::to_string(mounts_.size()) + ".img";
                write_text(image, "");
                // Extends the empty file to 8 MiB without writing data. mkfs then needs -F,
                // because the image is not a block device.
                if (truncate(image.c_str(), 8 << 20) < 0)
                    fail("truncate " + image);
                run_or_throw({"/sbin/mkfs.ext2", "-q", "-F", image});
                run_or_throw({"/bin/mount", "-o", "loop", image, path});
                // Done after mounting, so it changes the root of the new filesystem and not the
                // directory hidden beneath it.
                chmod(path.c_str(), 0755);
            } else {
                std::string options = "mode=755";
                // "tmpfs" is five characters, so "tmpfs16k" leaves "16k" and the options become
                // "mode=755,size=16k".
                if (kind.size() > 5)
                    options += ",size=" + kind.substr(5);
                if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) < 0)
                    fail("mount " + path);
            }
            mounts_.push_back(path);
        } else if (!token.empty() && token.back() == '/') {
            name = token.substr(0, token.size() - 1);
            path = *this / name;
            if (mkdir(path.c_str(), 0755) < 0)
                fail("mkdir " + path);
            chmod(path.c_str(), mode < 0 ? 0755 : static_cast<mode_t>(mode));
        } else {
            throw std::runtime_error("bad fixture token " + token);
        }
        // lchown changes a link itself. The mode step below leaves links out, because chmod would
        // follow them to their target.
        if (owned && lchown(path.c_str(), uid, gid) < 0)
            fail("lchown " + path);
        // chown drops the set-id bits; put the asked mode back.
        if (owned && mode >= 0 && token.find("->") == std::string::npos)
            chmod(path.c_str(), static_cast<mode_t>(mode));
    }
}

std::string Sandbox::listing() const
{
    std::vector<std::string> tokens;
    list_into(root_, "", tokens);
    std::string out;
    for (const std::string &t : tokens)
        out += (out.empty() ? "" : " ") + t;
    return out;
}

// The working directory is the tree's root, so relative names in argv refer to fixture entries.
RunResult Sandbox::run(const std::vector<std::string> &argv, const std::string &input, int user) const
{
    RunOptions options;
    options.cwd = root_;
    options.input = input;
    if (!user)
        return run_quillon(argv, options);
    std::vector<std::string> full = program_argv(argv, user);
    return run_program(full.front(), full, options);
}

RunResult Sandbox::run_on_terminal(const std::vector<std::string> &argv, const std::string &input,
                                   int user) const
{
    std::vector<std::string> full = program_argv(argv, user);
    std::string program = user ? full.front() : build_path("quillon");
    std::vector<char *> args;
    // These pointers refer into the strings of full, which must stay unchanged until execve has
    // used them.
    for (std::string &a : full)
        args.push_back(a.data());
    args.push_back(nullptr);

    // Canonical input without echo and output without translation: the terminal shows exactly
    // what the program wrote, and ^D after the typed lines is end of input.
    termios tio{};
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    tio.c_lflag = ICANON;
    tio.c_cc[VEOF] = 4;
    tio.c_cc[VMIN] = 1;
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, &tio, nullptr);
    if (pid < 0)
        fail("forkpty");
    if (pid == 0) {
        // Ignored signals stay ignored across execve, so they are reset to keep the test runner's
        // settings from reaching the program.
        for (int s = 1; s < NSIG; ++s)
            signal(s, SIG_DFL);
        if (chdir(root_.c_str()) < 0)
            _exit(125);
        char *env[] = {const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), const_cast<char *>("LANG=C"),
                       nullptr};
        execve(program.c_str(), args.data(), env);
        _exit(127);
    }
    // ^D means end of input only at the start of a line, so a non-empty input should end in a
    // newline; after "y" alone it merely hands over the "y".
    std::string typed = input + "\x04";
    if (write(master, typed.data(), typed.size()) < 0)
        fail("write terminal");
    RunResult result;
    const long long deadline = now_ms() + 20000;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        long long left = deadline - now_ms();
        if (left <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // Zero is a timeout and a negative value may be an interrupted call; either way the loop
        // goes back to check the deadline.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        // Once the last process has closed the terminal, Linux fails this read with EIO, so an
        // error here is the ordinary end of output.
        if (n <= 0)
            break;
        result.out.append(buf, static_cast<size_t>(n));
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Closed only after the child has been reaped, since closing the master hangs up the terminal
    // and could kill a program that is still finishing.
    close(master);
    // A death by signal is reported as a shell does: SIGKILL after a timeout gives 128 + 9 = 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

void check_case(const FileCase &c)
{
    if (!can_unshare())
        GTEST_SKIP() << "needs root for a mount namespace";
    // The expected tree is searched as well as the fixture, because the program under test may
    // itself be what creates the device node.
    const std::string made = std::string(c.fixture) + " " + c.after;
    if (testing_support::emulated() &&
        (made.find("|b") != std::string::npos || made.find("|c") != std::string::npos ||
         made.find("!ext2") != std::string::npos))
        GTEST_SKIP() << "under user-mode emulation: no device nodes or loop mounts in a user namespace";
    Sandbox box;
    box.build(c.fixture);
    // Lets the user add and remove entries at the top level. Fixture entries keep their own
    // owners, and the listing does not show the root directory itself.
    if (c.user && chown(box.root().c_str(), c.user, c.user) < 0)
        fail("chown sandbox");
    RunResult r = box.run(c.argv, c.input, c.user);
    EXPECT_EQ(r.out, c.out);
    // "<usage>" stands for any error text containing the usage line of the applet, so the full
    // help need not be repeated in the table.
    if (std::strcmp(c.err, "<usage>") == 0)
        EXPECT_NE(r.err.find("Usage: " + c.argv.front()), std::string::npos) << r.err;
    else
        EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(box.listing(), c.after);
}

}  // namespace copy_modes
