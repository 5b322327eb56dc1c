// SPDX-License-Identifier: MIT
// For tests and benchmarks of `kovra serve`: the server as a child process
// on free ports, and a plain HTTP/1.1 client on one persistent connection,
// over POSIX sockets.
#ifndef KOVRA_TESTS_ALPACA_SERVE_PROCESS_H
#define KOVRA_TESTS_ALPACA_SERVE_PROCESS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

extern char** environ;

namespace kovra::alpaca::testing {

// `kovra serve --port 0 --discovery-port 0 EXTRA...`, with extra environment
// variables; stopped with SIGTERM by Stop or the destructor. The server runs
// in a process group of its own in this process's session, so that a stop
// signal reaches it wherever the test runs: the kernel discards stop signals
// sent to an orphaned group, as a build run under setsid has.
class ServeProcess {
public:
    ServeProcess(const std::string& kovra, const std::vector<std::string>& extra,
                 const std::vector<std::string>& environment) {
        std::vector<std::string> args = {kovra, "serve", "--port", "0", "--discovery-port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> env = environment;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int spawned =
            posix_spawn(&pid_, kovra.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            throw std::runtime_error("cannot start " + kovra);
        }
        // Kept open until the server ends: it prints a last line then.
        output_ = fdopen(out[0], "r");
        char line[512];
        std::string first, second;
        if (std::fgets(line, sizeof line, output_) != nullptr) first = line;
        if (std::fgets(line, sizeof line, output_) != nullptr) second = line;
        const std::size_t at = first.find("http://127.0.0.1:");
        const std::size_t udp = second.find("127.0.0.1:");
        if (at == std::string::npos || udp == std::string::npos) {
            Stop();
            throw std::runtime_error("kovra serve did not start: " + first);
        }
        port_ = static_cast<std::uint16_t>(std::atoi(first.c_str() + at + 17));
        discovery_port_ = static_cast<std::uint16_t>(std::atoi(second.c_str() + udp + 10));
    }
    ~ServeProcess() { Stop(); }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint16_t discovery_port() const { return discovery_port_; }
    pid_t pid() const { return pid_; }

    // Resident size in KiB, from /proc.
    long ResidentKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string word;
        while (status >> word) {
            if (word == "VmRSS:") {
                long kib = -1;
                status >> kib;
                return kib;
            }
        }
        return -1;
    }

    // The exit status, or -1 when it did not exit normally.
    int Stop(int sig = SIGTERM) {
        if (pid_ <= 0) return exit_status_;
        kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        Ended(status);
        return exit_status_;
    }

    // True when a stop signal can stop the server: a member of its group
    // (the server) has a parent (this process) in another group of the same
    // session, so the group is not orphaned.
    bool StopsReach() const {
        return pid_ > 0 && getpgid(pid_) != getpgrp() && getsid(pid_) == getsid(0);
    }

    // Waits until the server stops or ends: true when it stopped; once it
    // has ended, Stop returns its exit status.
    bool WaitStopped() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
        if (WIFSTOPPED(status)) return true;
        Ended(status);
        return false;
    }

private:
    void Ended(int status) {
        pid_ = 0;
        std::fclose(output_);
        output_ = nullptr;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = 0;
    FILE* output_ = nullptr;
    int exit_status_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t discovery_port_ = 0;
};

// The server's settings (its UniqueID) in a folder of the test's own:
// XDG_CONFIG_HOME.
inline std::vector<std::string> OwnFolders(const test_support::ScratchDir& scratch) {
    return {"XDG_CONFIG_HOME=" + scratch.path()};
}

struct HttpAnswer {
    int status = -1;  // -1: no answer (the connection failed or closed)
    std::string body;
};

class HttpClient {
public:
    explicit HttpClient(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
        }
        int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~HttpClient() {
        if (fd_ >= 0) close(fd_);
    }
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // How long a read may wait before the answer counts as none.
    void Timeout(std::chrono::milliseconds wait) {
        timeval limit{static_cast<time_t>(wait.count() / 1000),
                      static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    // Sends a request without waiting for its answer.
    bool Send(const std::string& method, const std::string& path, const std::string& body = "") {
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (method != "GET") {
            request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n";
        }
        request += "\r\n" + body;
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    HttpAnswer Receive() {
        HttpAnswer answer;
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) return answer;
        }
        const std::string head = buffer_.substr(0, end);
        std::size_t length = 0;
        const std::size_t field = head.find("Content-Length: ");
        if (field != std::string::npos)
            length = std::strtoul(head.c_str() + field + 16, nullptr, 10);
        while (buffer_.size() < end + 4 + length) {
            if (!Fill()) return answer;
        }
        answer.status = std::atoi(head.c_str() + 9);
        answer.body = buffer_.substr(end + 4, length);
        buffer_.erase(0, end + 4 + length);
        return answer;
    }

    HttpAnswer Request(const std::string& method, const std::string& path,
                       const std::string& body = "") {
        if (!Send(method, path, body)) return {};
        return Receive();
    }

private:
    bool Fill() {
        char chunk[16384];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
};

}  // namespace kovra::alpaca::testing

#endif
