// The private network and the real servers of the transfer clients' tests.
#include "transfer_world.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// Gives each test a loopback network of its own, in which real daemons and scripted fault servers
// run as child processes. SetUp skips the test when root rights or a needed program are missing,
// then moves the process into a new network namespace, so fixed ports cannot clash with the
// host's. Each start method writes the files its server needs below dir, spawns it and polls its
// port before returning. The pids collect in servers_, which TearDown signals and reaps. The TLS
// servers depend on make_certificates, whose CA run() then names to the client.
bool have(const std::string &program)
{
    return access(program.c_str(), X_OK) == 0;
}

// Returns the wait status from system, not an exit code, so callers compare it with 0 only. The
// text is parsed by a shell, which is why paths go through shell_quote first.
int shell(const std::string &command)
{
    return system(command.c_str());
}

std::string apache_config(const std::string &d)
{
    std::string modules;
    for (const char *m : {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file",
                          "auth_basic", "auth_digest", "alias", "mime", "dav", "dav_fs", "ssl",
                          "socache_shmcb"})
        modules += std::string("LoadModule ") + m + "_module /usr/lib/apache2/modules/mod_" + m +
                   ".so\n";
    // Only port 8443 has a virtual host. It inherits the document root and the locations from the
    // main server, so the same logins apply over TLS. /upload/private lies within /upload, so it
    // keeps DAV and adds a Digest login.
    return modules +
        "ServerRoot " + d + "\nPidFile " + d + "/apache.pid\nMutex file:" + d +
        "\nDefaultRuntimeDir " + d + "\nErrorLog " + d + "/apache-error.log\n"
        "LogFormat \"%h %u \\\"%r\\\" %>s\" brief\nCustomLog " + d + "/apache-access.log brief\n"
        "User www-data\nGroup www-data\nServerName localhost\n"
        "Listen 127.0.0.1:8080\nListen [::1]:8080\nListen 127.0.0.1:8443\n"
        "DocumentRoot " + d + "/www\n<Directory " + d + "/www>\nRequire all granted\n</Directory>\n"
        "DAVLockDB " + d + "/davlock/lock\n"
        "Alias /upload " + d + "/upload\n<Directory " + d + "/upload>\nDav On\n"
        "Require all granted\n</Directory>\n"
        "<Location /basic>\nAuthType Basic\nAuthName \"basicrealm\"\nAuthUserFile " + d +
        "/basic.htpasswd\nRequire valid-user\n</Location>\n"
        "<Location /digest>\nAuthType Digest\nAuthName \"testrealm\"\nAuthDigestProvider file\n"
        "AuthUserFile " + d + "/digest.htdigest\nAuthDigestQop auth\nRequire valid-user\n"
        "</Location>\n"
        "<Location /upload/private>\nAuthType Digest\nAuthName \"testrealm\"\n"
        "AuthDigestProvider file\nAuthUserFile " + d + "/digest.htdigest\nAuthDigestQop auth\n"
        "Require valid-user\n</Location>\n"
        "<VirtualHost 127.0.0.1:8443>\nSSLEngine on\nSSLCertificateFile " + d +
        "/server.pem\nSSLCertificateKeyFile " + d + "/server.key\n</VirtualHost>\n";
}

// The temporary paths are moved below d, and their parent directory must exist before nginx
// starts. Under /ssi/ the SSI filter may change the body, so nginx cannot announce a length and
// sends chunks; ssi_types * is needed because only HTML is filtered by default.
std::string nginx_config(const std::string &d)
{
    return "worker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
        "/nginx-error.log;\nevents { worker_connections 64; }\nhttp {\n"
        "access_log " + d + "/nginx-access.log;\n"
        "client_body_temp_path " + d + "/nginx-tmp/body;\nproxy_temp_path " + d +
        "/nginx-tmp/proxy;\nfastcgi_temp_path " + d + "/nginx-tmp/fastcgi;\nuwsgi_temp_path " +
        d + "/nginx-tmp/uwsgi;\nscgi_temp_path " + d + "/nginx-tmp/scgi;\n"
        "server {\nlisten 127.0.0.1:8081;\nlisten 127.0.0.1:8444 ssl;\nserver_name localhost;\n"
        "ssl_certificate " + d + "/server.pem;\nssl_certificate_key " + d + "/server.key;\n"
        "root " + d + "/www;\nlocation /ssi/ { ssi on; ssi_types *; }\n}\n}\n";
}

}  // namespace

// Runs a linear congruential generator once per byte, relying on unsigned arithmetic wrapping at
// 32 bits. Bits 16 to 23 are used because the low bits of such a generator repeat after short
// periods. The same seed gives the same bytes, and a shorter result is a prefix of a longer one.
std::string pattern_bytes(size_t length, unsigned seed)
{
    std::string out(length, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 16);
    }
    return out;
}

// Byte 0 is 3, byte 1 is 10, and byte 37 wraps round: 262 % 256 = 6. As 7 and 256 share no factor,
// values repeat only every 256 bytes, so a body shifted by less than that never compares equal.
// The fault server must produce the same bytes.
std::string fault_body()
{
    std::string out(4000, '\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>((i * 7 + 3) % 256);
    return out;
}

void TransferWorld::SetUp()
{
    // GTEST_SKIP returns from this function only, so a derived SetUp has to ask IsSkipped() before
    // it goes on.
    if (!can_unshare())
        GTEST_SKIP() << "needs root for a private network namespace";
    // Every peer a test of this world may start (scripts/deps/transfer.txt installs them).
    for (const char *program : {"/usr/sbin/apache2", "/usr/sbin/nginx", "/usr/sbin/dnsmasq",
                                "/usr/bin/openssl", "/usr/bin/htpasswd", "/usr/bin/python3"})
        if (!have(program))
            GTEST_SKIP() << program << " is not installed";
    if (shell("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null") != 0)
        GTEST_SKIP() << "pyftpdlib is not installed";
    // The test process itself changes namespace, and the servers and clients it forks later
    // inherit it.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    ASSERT_EQ(shell("ip link set lo up"), 0);
    // Server workers that have given up root must be able to pass through the directory to reach
    // the files below it.
    chmod(dir.path().c_str(), 0755);
    mkdir(docroot().c_str(), 0755);
    mkdir(uploads().c_str(), 0755);
    mkdir((uploads() + "/private").c_str(), 0755);
    // Apache's workers run as www-data and create the uploaded files themselves.
    shell("chown -R www-data " + shell_quote(uploads()));
}

void TransferWorld::TearDown()
{
    // All servers are signalled before the first wait, so they shut down side by side rather than
    // one after another.
    for (pid_t pid : servers_)
        kill(pid, SIGTERM);
    for (pid_t pid : servers_)
        waitpid(pid, nullptr, 0);
}

// The program must be given by its full path, as execv does not search PATH. A returned pid says
// nothing about readiness, and a failed exec shows only as exit code 127, so callers go on to
// wait_for_port.
pid_t TransferWorld::spawn(const std::vector<std::string> &argv, const std::string &log)
{
    pid_t pid = fork();
    if (pid == 0) {
        // If the test process dies before TearDown, the kernel kills the server; the setting
        // survives the exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Appending matters because several servers may share one log, as the two FTP servers do.
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(127);
    }
    servers_.push_back(pid);
    return pid;
}

// Tries up to 200 times with 50 ms between, so about ten seconds pass before it reports the log. A
// successful probe is a real connection closed without a request, which the server has to
// tolerate. FAIL marks the test as failed but returns from this function only.
void TransferWorld::wait_for_port(const std::string &address, int port, const std::string &log)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        sockaddr_storage ss{};
        socklen_t length;
        int family = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
        if (family == AF_INET6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
            length = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            inet_pton(AF_INET, address.c_str(), &a->sin_addr);
            length = sizeof *a;
        }
        // Each attempt needs a new socket, as the state of one after a failed connect is
        // unspecified.
        int fd = socket(family, SOCK_STREAM, 0);
        bool up = connect(fd, reinterpret_cast<sockaddr *>(&ss), length) == 0;
        close(fd);
        if (up)
            return;
        usleep(50000);
    }
    FAIL() << "server at " << address << ":" << port << " did not start:\n" << read_file(log);
}

void TransferWorld::make_certificates()
{
    // Several start methods call this in one test. Making the files again would replace the CA
    // while an earlier server still uses a certificate signed by the old one.
    if (certificates_)
        return;
    certificates_ = true;
    std::string d = shell_quote(dir.path());
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // The steps are joined by &&, so the first failure gives a nonzero result. The names go in
    // through an extension file and cover localhost, web.test and the loopback address, so a
    // client may check either a name or an address. -nodes leaves the keys unencrypted, so the
    // servers start without a passphrase.
    int r = shell("cd " + d + " && openssl req -x509" + ec + "-keyout ca.key -out ca.pem -days 30 "
                  "-subj /CN=transfer-test-ca 2>/dev/null && openssl req" + ec +
                  "-keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null && "
                  "printf 'subjectAltName=DNS:localhost,DNS:web.test,IP:127.0.0.1\\n' > ext && "
                  "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                  "-out server.pem -days 30 -extfile ext 2>/dev/null");
    ASSERT_EQ(r, 0) << "openssl could not make the test's certificates";
}

void TransferWorld::start_apache()
{
    make_certificates();
    std::string d = dir.path();
    mkdir((d + "/davlock").c_str(), 0755);
    // The lock database is created by the www-data workers, so they need to own its directory.
    shell("chown www-data " + shell_quote(d + "/davlock"));
    write_file(d + "/httpd.conf", apache_config(d));
    write_file(d + "/mime.types", "application/octet-stream bin\n");
    ASSERT_EQ(shell("htpasswd -bc " + shell_quote(d + "/basic.htpasswd") +
                    " alice secret1 2>/dev/null"), 0);
    // The Digest password file: user, realm and the MD5 of user:realm:password.
    ASSERT_EQ(shell("printf 'bob:testrealm:%s\\n' \"$(printf bob:testrealm:secret2 | md5sum | "
                    "cut -d' ' -f1)\" > " + shell_quote(d + "/digest.htdigest")), 0);
    // In the foreground the spawned pid stays that of the server, so TearDown signals the right
    // process.
    spawn({"/usr/sbin/apache2", "-f", d + "/httpd.conf", "-DFOREGROUND"}, d + "/apache.out");
    wait_for_port("127.0.0.1", 8080, d + "/apache-error.log");
    wait_for_port("127.0.0.1", 8443, d + "/apache-error.log");
}

void TransferWorld::start_nginx()
{
    make_certificates();
    std::string d = dir.path();
    mkdir((d + "/nginx-tmp").c_str(), 0755);
    write_file(d + "/nginx.conf", nginx_config(d));
    spawn({"/usr/sbin/nginx", "-c", d + "/nginx.conf", "-e", d + "/nginx-error.log", "-g",
           "daemon off;"}, d + "/nginx.out");
    wait_for_port("127.0.0.1", 8081, d + "/nginx.out");
}

void TransferWorld::start_ftp_server()
{
    std::string d = dir.path();
    // Each process listens on one address, so two of them share the port number and the passive
    // range without a clash.
    for (const char *address : {"127.0.0.1", "::1"}) {
        spawn({"/usr/bin/python3", "-m", "pyftpdlib", "-i", address, "-p", "2121", "-w", "-d",
               docroot(), "-u", "ftpu", "-P", "ftpp", "-r", "30200-30300"},
              d + "/ftp.log");
        wait_for_port(address, 2121, d + "/ftp.log");
    }
}

void TransferWorld::start_dns()
{
    std::string d = dir.path();
    write_file(d + "/hosts", "127.0.0.1 web.test\n");
    // no-resolv and local=/test/ keep every .test name here, so an unknown one is answered at once
    // without another name server.
    write_file(d + "/dnsmasq.conf",
               "no-resolv\nno-hosts\nno-poll\nbind-interfaces\nlisten-address=127.0.0.1\n"
               "port=53\naddn-hosts=" + d + "/hosts\nlocal=/test/\nuser=root\n"
               "pid-file=" + d + "/dnsmasq.pid\n");
    spawn({"/usr/sbin/dnsmasq", "-k", "-C", d + "/dnsmasq.conf"}, d + "/dnsmasq.log");
    // dnsmasq answers on UDP; its TCP port shows that it is up.
    wait_for_port("127.0.0.1", 53, d + "/dnsmasq.log");
}

void TransferWorld::start_fault_http(const std::string &address, int port)
{
    spawn({"/usr/bin/python3", source_path("tests/net/transfer/fault_server.py"), "http", address,
           std::to_string(port), fault_log()}, dir / "fault.out");
    wait_for_port(address, port, dir / "fault.out");
}

void TransferWorld::start_fault_https(const std::string &address, int port)
{
    make_certificates();
    spawn({"/usr/bin/python3", source_path("tests/net/transfer/fault_server.py"), "https", address,
           std::to_string(port), fault_log(), dir / "server.pem", dir / "server.key"},
          dir / "fault.out");
    wait_for_port(address, port, dir / "fault.out");
}

void TransferWorld::start_fault_ftp(const std::string &address, int port,
                                    const std::string &scenario)
{
    spawn({"/usr/bin/python3", source_path("tests/net/transfer/fault_server.py"), "ftp", address,
           std::to_string(port), fault_log(), scenario}, dir / "fault.out");
    wait_for_port(address, port, dir / "fault.out");
}

RunResult TransferWorld::run(const std::string &applet, const std::vector<std::string> &args,
                             const std::vector<std::string> &extra_env)
{
    std::vector<std::string> argv = {applet};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "SSL_CERT_FILE=" + ca_file()};
    // A setting given by the case replaces the one above.
    for (const std::string &setting : extra_env) {
        // The name keeps its "=", so SSL_CERT_FILE= cannot match a longer variable name. Each
        // setting must contain one: without it the name would be empty and match every entry.
        std::string name = setting.substr(0, setting.find('=') + 1);
        std::erase_if(options.env, [&](const std::string &e) { return e.starts_with(name); });
        options.env.push_back(setting);
    }
    // Must be longer than the client's own transfer timeout, which one test waits for.
    options.timeout_ms = 60000;
    options.cwd = dir.path();
    return run_quillon(argv, options);
}
