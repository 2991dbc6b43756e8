// This machine's own OpenSSH server on a loopback port, for a folder of this machine's reached as
// a remote one is, over SFTP (rclone's sftp remote).
#ifndef VELL_TESTS_LOOPBACKSFTP_H
#define VELL_TESTS_LOOPBACKSFTP_H

#include "SystemTools.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace VellTest {

// The processes descended from `pid`, as /proc tells their parents. Any of them may end as it is
// read: one whose file cannot be read is left out, and with it those only it leads to.
inline std::vector<pid_t> descendantsOf(pid_t pid)
{
    std::multimap<pid_t, pid_t> children;
    if (DIR* const proc = ::opendir("/proc")) {
        while (dirent const* const entry = ::readdir(proc)) {
            pid_t const child = std::atoi(entry->d_name);
            std::string const stat = child > 0 ? readKernelFile("/proc/" + std::string(entry->d_name) + "/stat") : "";
            // "<pid> (<name>) <state> <parent> ...", the name holding anything.
            std::size_t const end = stat.rfind(')');
            if (end != std::string::npos && end + 4 < stat.size())
                children.emplace(std::atoi(stat.c_str() + end + 4), child);
        }
        ::closedir(proc);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> parents{pid};
    while (!parents.empty()) {
        pid_t const parent = parents.back();
        parents.pop_back();
        auto const range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            found.push_back(it->second);
            parents.push_back(it->second);
        }
    }
    return found;
}

// sshd serving SFTP in the foreground on 127.0.0.1, at a port found free, while the object stands:
// then it and the sessions it started are ended. Its host key and the client's key are made by
// ssh-keygen in `folder` (which exists, and holds its configuration, pid file and log too); it lets
// in the user this process runs as, by that key only. The server runs in a mount namespace of its
// own, which needs root (see start()). It is killed as the process that started it ends, however
// that ends, and its sessions end as their clients go. Start it only in a forked child
// (PrivateMountChild.h), so that it goes with it. Throws nothing: ready() tells whether it serves,
// reason() why not.
class LoopbackSftp {
public:
    explicit LoopbackSftp(std::string folder) : mFolder(std::move(folder))
    {
        mReason = missing();
        if (!mReason.empty())
            return;
        passwd const* const account = ::getpwuid(::geteuid());
        if (account == nullptr) {
            mReason = "no account for user " + std::to_string(::geteuid()) + " to log in as";
            return;
        }
        mUser = account->pw_name;
        std::string output;
        for (char const* key : {"host_key", "client_key"}) {
            mReason = runTool({toolPath("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", file(key)},
                              file("ssh-keygen.out"), output);
            if (!mReason.empty())
                return;
        }
        std::string const clientKey = contents(file("client_key.pub"));
        std::string const hostKey = contents(file("host_key.pub"));
        if (clientKey.empty() || hostKey.empty()) {
            mReason = "ssh-keygen made no public key in " + mFolder;
            return;
        }
        if (!put(file("authorized_keys"), clientKey))
            return;
        // Another program may take the port found free before the server binds it.
        for (int attempt = 0; attempt < 5; ++attempt) {
            mPort = freeLoopbackPort();
            if (mPort == 0) {
                mReason = std::string("no free loopback port: ") + std::strerror(errno);
                return;
            }
            if (start())
                break;
            if (mReason.find("Address already in use") == std::string::npos)
                return;
        }
        if (ready() && !put(file("known_hosts"), "[127.0.0.1]:" + std::to_string(mPort) + " " + hostKey))
            stop();
    }

    ~LoopbackSftp()
    {
        // A forked child does not own the server.
        if (::getpid() == mOwner)
            stop();
    }

    LoopbackSftp(LoopbackSftp const&) = delete;
    LoopbackSftp& operator=(LoopbackSftp const&) = delete;

    bool ready() const { return mServer > 0; }
    std::string const& reason() const { return mReason; }

    // The variables that make `name` (letters, digits and underscores) an rclone remote of this
    // server's, as rclone reads them from its environment: "<name>:<path>" is <path> here. rclone
    // checks the host key and runs no command on the server (hashes and free space are not asked).
    std::vector<std::pair<std::string, std::string>> rcloneRemote(std::string name) const
    {
        for (char& letter : name)
            letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        std::string const prefix = "RCLONE_CONFIG_" + name + "_";
        return {{prefix + "TYPE", "sftp"},
                {prefix + "HOST", "127.0.0.1"},
                {prefix + "PORT", std::to_string(mPort)},
                {prefix + "USER", mUser},
                {prefix + "KEY_FILE", file("client_key")},
                {prefix + "KNOWN_HOSTS_FILE", file("known_hosts")},
                {prefix + "SHELL_TYPE", "none"}};
    }

    // What serving needs that this machine lacks ("" when nothing), to be asked before the child is
    // forked: sshd and ssh-keygen.
    static std::string missing()
    {
        if (toolPath("sshd").empty())
            return "sshd is not installed (Debian's openssh-server)";
        if (toolPath("ssh-keygen").empty())
            return "ssh-keygen is not installed (Debian's openssh-client)";
        return std::string();
    }

private:
    std::string file(char const* name) const { return mFolder + "/" + name; }

    // Writes `text` as the file `path`: false, with the reason, when it cannot.
    bool put(std::string const& path, std::string const& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out)
            mReason = "cannot write " + path;
        return static_cast<bool>(out);
    }

    static std::string contents(std::string const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A port no socket on 127.0.0.1 is bound to as it is asked; 0 when none is given.
    static int freeLoopbackPort()
    {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

    // Starts the server on mPort: true once it listens (it writes its pid file then), else false
    // with the reason (its log).
    bool start()
    {
        std::string const log = file("sshd.log");
        std::string const pidFile = file("sshd.pid");
        ::unlink(log.c_str());
        ::unlink(pidFile.c_str());
        // No PAM: its session modules want what a test's machine may lack (an audit login id).
        if (!put(file("sshd_config"), "Port " + std::to_string(mPort) + "\n" +
                                          "ListenAddress 127.0.0.1\n"
                                          "HostKey " + file("host_key") + "\n" +
                                          "PidFile " + pidFile + "\n" +
                                          "AuthorizedKeysFile " + file("authorized_keys") + "\n" +
                                          "AllowUsers " + mUser + "\n" +
                                          "StrictModes no\n"
                                          "UsePAM no\n"
                                          "PasswordAuthentication no\n"
                                          "KbdInteractiveAuthentication no\n"
                                          "PermitRootLogin prohibit-password\n"
                                          "Subsystem sftp internal-sftp\n"))
            return false;
        // Everything exec needs is made before the fork.
        std::vector<std::string> const command{toolPath("sshd"), "-D", "-f", file("sshd_config"), "-E", log};
        std::vector<char*> const arguments = argumentVector(command);
        pid_t const parent = ::getpid();
        mServer = ::fork();
        if (mServer == 0) {
            // sshd confines its processes before login to /run/sshd (a chroot), which only its
            // service makes: the server has a /run of its own holding it, in a mount namespace of
            // its own.
            int const quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent || quiet < 0 ||
                ::dup2(quiet, 0) < 0 || ::dup2(quiet, 1) < 0 || ::dup2(quiet, 2) < 0 || ::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755,size=1m") != 0 ||
                ::mkdir("/run/sshd", 0755) != 0)
                ::_exit(126);
            ::execv(arguments[0], arguments.data());
            ::_exit(127);
        }
        if (mServer < 0) {
            mReason = "cannot start sshd: " + std::string(std::strerror(errno));
            return false;
        }
        // Listening once its pid file names it; 200 looks at most.
        for (int look = 0; look < 200; ++look) {
            if (std::atoi(contents(pidFile).c_str()) == mServer) {
                mReason.clear();
                return true;
            }
            int state = 0;
            if (::waitpid(mServer, &state, WNOHANG) == mServer) {
                mServer = -1;
                bool const set = WIFEXITED(state) && WEXITSTATUS(state) == 126;
                mReason = set ? "cannot give sshd a /run of its own (a mount namespace and a tmpfs)"
                              : "sshd ended without serving: " + contents(log);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        mReason = "sshd did not listen within 10 s: " + contents(log);
        return false;
    }

    void stop()
    {
        if (mServer <= 0)
            return;
        // Stopped first, so that it starts no session while its sessions are found and killed; each
        // session makes itself a session leader, where no signal to the server's group reaches.
        ::kill(mServer, SIGSTOP);
        std::vector<pid_t> const sessions = descendantsOf(mServer);
        for (pid_t const session : sessions)
            ::kill(session, SIGKILL);
        ::kill(mServer, SIGKILL);
        while (::waitpid(mServer, nullptr, 0) < 0 && errno == EINTR) {
        }
        mServer = -1;
        // The sessions, the server's children, are reaped by whoever inherits them: waited for, 2 s
        // at most, so that none is left as the test looks.
        for (int look = 0; look < 200; ++look) {
            bool left = false;
            for (pid_t const session : sessions)
                left = left || ::kill(session, 0) == 0;
            if (!left)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string const mFolder;
    pid_t const mOwner = ::getpid();
    pid_t mServer = -1;
    int mPort = 0;
    std::string mUser;
    std::string mReason;
};

} // namespace VellTest

#endif
