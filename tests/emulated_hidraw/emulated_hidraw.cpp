// SPDX-License-Identifier: MIT
#define FUSE_USE_VERSION 314
#include "emulated_hidraw/emulated_hidraw.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/hid_support.h"

namespace kovra::emulated {
namespace {

using Clock = std::chrono::steady_clock;

constexpr fuse_ino_t kRootIno = FUSE_ROOT_ID;
constexpr fuse_ino_t kFirstNodeIno = FUSE_ROOT_ID + 1;
constexpr char kNodePrefix[] = "hidraw";

struct Node {
    NodeOptions made;  // as made, and as it comes back when plugged in again
    NodeOptions now;
    bool present = true;
    unsigned generation = 0;  // bumped at each replug: older descriptors stay dead
    std::deque<std::uint8_t> script;
    bool take_after_poll = false;
    NodeActivity activity;

    // When a streaming node sends its next report.
    Clock::time_point due{};

    bool Streams() const {
        return present && now.report_interval.count() > 0 && (now.sending || !script.empty());
    }
    // The next report it sends by itself: the script's, else its state.
    std::uint8_t NextReport() {
        if (script.empty()) return now.state;
        const std::uint8_t report = script.front();
        script.pop_front();
        return report;
    }
};

struct OpenFile {
    std::size_t node;
    unsigned generation;
    std::deque<std::uint8_t> queue;   // input reports not read yet, oldest first
    std::vector<fuse_req_t> held;     // blocking reads that wait for a report
    fuse_pollhandle* poll = nullptr;  // the kernel waits for a notification on it
};

}  // namespace

Bytes VendorDefinedDescriptor() { return test_support::AdapterReportDescriptor(); }

struct EmulatedHidraw::Server {
    // Recursive: libfuse may call the interrupt callback from inside
    // fuse_req_interrupt_func, while a read handler holds the lock.
    mutable std::recursive_mutex mutex;
    std::vector<Node> nodes;
    std::map<std::uint64_t, OpenFile> files;
    std::uint64_t next_fh = 1;
    int listing_error = 0;  // see FailListing
    std::size_t listing_nodes = 0;

    std::string directory;
    fuse_session* session = nullptr;
    int stop_fd = -1;
    int wake_fd = -1;  // reconsiders when paced reports are due
    int guard_slot = -1;
    std::thread thread;

    static Server& Of(fuse_req_t req) { return *static_cast<Server*>(fuse_req_userdata(req)); }

    // -- node state; callers hold the lock --------------------------------

    Node* NodeAt(fuse_ino_t ino) {
        if (ino < kFirstNodeIno || ino - kFirstNodeIno >= nodes.size()) return nullptr;
        return &nodes[static_cast<std::size_t>(ino - kFirstNodeIno)];
    }

    Node& Checked(int node) {
        if (node < 0 || static_cast<std::size_t>(node) >= nodes.size()) {
            throw std::out_of_range("no emulated hidraw node " + std::to_string(node));
        }
        return nodes[static_cast<std::size_t>(node)];
    }

    // The open file behind fh, when the device it was opened on is still there.
    OpenFile* Live(std::uint64_t fh) {
        auto found = files.find(fh);
        if (found == files.end()) return nullptr;
        const Node& node = nodes[found->second.node];
        if (!node.present || node.generation != found->second.generation) return nullptr;
        return &found->second;
    }

    // The node behind an open file; nullptr, with req answered with error,
    // when the device it was opened on is gone.
    Node* LiveNodeOr(fuse_req_t req, const fuse_file_info* info, int error) {
        const OpenFile* file = Live(info->fh);
        if (file == nullptr) {
            fuse_reply_err(req, error);
            return nullptr;
        }
        return &nodes[file->node];
    }

    // The device sends one input report: a read waiting on an open file gets
    // it, else it joins the file's queue, unless the queue is full.
    void Send(Node& node, std::uint8_t report) {
        const std::size_t index = static_cast<std::size_t>(&node - nodes.data());
        for (auto& [fh, file] : files) {
            if (file.node != index || file.generation != node.generation) continue;
            if (!file.held.empty()) {
                const fuse_req_t read = file.held.front();
                file.held.erase(file.held.begin());
                ++node.activity.reports_read;
                fuse_reply_buf(read, reinterpret_cast<const char*>(&report), 1);
                continue;
            }
            if (file.queue.size() >= static_cast<std::size_t>(kQueueLength)) {
                ++node.activity.reports_dropped;
                continue;
            }
            file.queue.push_back(report);
            Notify(file);
        }
    }

    static void Notify(OpenFile& file) {
        if (file.poll == nullptr) return;
        fuse_lowlevel_notify_poll(file.poll);
        fuse_pollhandle_destroy(file.poll);
        file.poll = nullptr;
    }

    // Sends what a streaming node has due by now. A server thread that woke
    // late catches up, but never by more reports than a queue holds.
    void Stream(Node& node, Clock::time_point at) {
        if (!node.Streams()) {
            node.due = at + node.now.report_interval;
            return;
        }
        const Clock::duration most = node.now.report_interval * (kQueueLength + 1);
        if (at - node.due > most) node.due = at - most;
        while (node.Streams() && node.due <= at) {
            Send(node, node.NextReport());
            node.due += node.now.report_interval;
        }
    }

    // Answers waiting reads and wakes pollers of a node that went away, and
    // tells the server thread when a streaming node's next report is due.
    void Changed(Node& node) {
        const std::size_t index = static_cast<std::size_t>(&node - nodes.data());
        for (auto& [fh, file] : files) {
            if (file.node != index) continue;
            if (!node.present || file.generation != node.generation) {
                for (const fuse_req_t read : file.held) fuse_reply_err(read, EIO);
                file.held.clear();
                file.queue.clear();
            }
            Notify(file);
        }
        const std::uint64_t wake = 1;
        if (write(wake_fd, &wake, sizeof wake) < 0) {
            // The counter is full: the server wakes anyway.
        }
    }

    static struct stat Attributes(fuse_ino_t ino) {
        struct stat attributes {};
        attributes.st_ino = ino;
        attributes.st_uid = getuid();
        attributes.st_gid = getgid();
        if (ino == kRootIno) {
            attributes.st_mode = S_IFDIR | 0755;
            attributes.st_nlink = 2;
        } else {
            // A regular file: FUSE cannot serve character devices, so the code
            // under test must not insist on one.
            attributes.st_mode = S_IFREG | 0600;
            attributes.st_nlink = 1;
        }
        return attributes;
    }

    // "hidraw<N>" for a node that is plugged in, else nullptr.
    Node* Named(const char* name, fuse_ino_t& ino) {
        const std::size_t prefix = sizeof kNodePrefix - 1;
        if (std::strncmp(name, kNodePrefix, prefix) != 0 || name[prefix] == '\0') return nullptr;
        char* end = nullptr;
        const unsigned long number = std::strtoul(name + prefix, &end, 10);
        if (*end != '\0' || (name[prefix] == '0' && name[prefix + 1] != '\0')) return nullptr;
        ino = kFirstNodeIno + number;
        Node* node = NodeAt(ino);
        return node != nullptr && node->present ? node : nullptr;
    }

    // -- file system operations, on the server thread ---------------------

    static void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
        Server& server = Of(req);
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        fuse_ino_t ino = 0;
        if (parent != kRootIno || server.Named(name, ino) == nullptr) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        // No caching of names or attributes: an unplugged node must vanish
        // at once, and a replugged one reappear.
        fuse_entry_param entry{};
        entry.ino = ino;
        entry.attr = Attributes(ino);
        fuse_reply_entry(req, &entry);
    }

    static void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
        Server& server = Of(req);
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        if (ino != kRootIno && server.NodeAt(ino) == nullptr) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        const struct stat attributes = Attributes(ino);
        fuse_reply_attr(req, &attributes, 0.0);
    }

    static void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                        fuse_file_info*) {
        Server& server = Of(req);
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        if (ino != kRootIno) {
            fuse_reply_err(req, ENOTDIR);
            return;
        }
        // Newest first, as many file systems list them: the client sorts.
        std::vector<std::pair<std::string, fuse_ino_t>> entries = {{".", kRootIno},
                                                                   {"..", kRootIno}};
        for (std::size_t i = server.nodes.size(); i-- > 0;) {
            if (server.nodes[i].present) {
                entries.emplace_back(kNodePrefix + std::to_string(i), kFirstNodeIno + i);
            }
        }
        if (server.listing_error != 0)
            entries.resize(std::min(entries.size(), 2 + server.listing_nodes));
        std::vector<char> buffer;
        for (const auto& [name, entry_ino] : entries) {
            const struct stat attributes = Attributes(entry_ino);
            const std::size_t old_size = buffer.size();
            const std::size_t needed = fuse_add_direntry(req, nullptr, 0, name.c_str(), nullptr, 0);
            buffer.resize(old_size + needed);
            fuse_add_direntry(req, buffer.data() + old_size, needed, name.c_str(), &attributes,
                              static_cast<off_t>(buffer.size()));
        }
        const std::size_t from = std::min(buffer.size(), static_cast<std::size_t>(offset));
        // The entries given, the next request fails where a full listing
        // would have gone on.
        if (server.listing_error != 0 && from == buffer.size()) {
            fuse_reply_err(req, server.listing_error);
            return;
        }
        fuse_reply_buf(req, buffer.data() + from, std::min(size, buffer.size() - from));
    }

    static void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* info) {
        Server& server = Of(req);
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        Node* node = server.NodeAt(ino);
        if (node == nullptr || !node->present) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        if (node->now.refuse_open) {
            ++node->activity.refused_opens;
            fuse_reply_err(req, EACCES);
            return;
        }
        // Reports sent before this open are not in its queue.
        server.Stream(*node, Clock::now());
        const std::uint64_t fh = server.next_fh++;
        server.files[fh] = OpenFile{
            static_cast<std::size_t>(ino - kFirstNodeIno), node->generation, {}, {}, nullptr};
        ++node->activity.opens;
        info->fh = fh;
        // Without direct_io the kernel answers reads from its page cache and
        // never asks; noflush (libfuse 3.11 and later) spares every close a
        // round trip.
        info->direct_io = 1;
        info->nonseekable = 1;
#if FUSE_MAJOR_VERSION > 3 || (FUSE_MAJOR_VERSION == 3 && FUSE_MINOR_VERSION >= 11)
        info->noflush = 1;
#endif
        fuse_reply_open(req, info);
    }

    static void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* info) {
        Server& server = Of(req);
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        auto found = server.files.find(info->fh);
        if (found != server.files.end()) {
            if (found->second.poll != nullptr) fuse_pollhandle_destroy(found->second.poll);
            for (const fuse_req_t read : found->second.held) fuse_reply_err(read, EIO);
            server.files.erase(found);
        }
        fuse_reply_err(req, 0);
    }

    static void Interrupted(fuse_req_t req, void* data) {
        Server& server = *static_cast<Server*>(data);
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        for (auto& [fh, file] : server.files) {
            const auto held = std::find(file.held.begin(), file.held.end(), req);
            if (held == file.held.end()) continue;
            file.held.erase(held);
            fuse_reply_err(req, EINTR);
            return;
        }
    }

    static void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info* info) {
        Server& server = Of(req);
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        Node* node = server.LiveNodeOr(req, info, EIO);
        if (node == nullptr) return;
        if (node->now.interrupted) {
            fuse_reply_err(req, EINTR);
            return;
        }
        server.Stream(*node, Clock::now());
        OpenFile& file = server.files.at(info->fh);
        if (!file.queue.empty()) {
            const std::uint8_t report = file.queue.front();
            file.queue.pop_front();
            ++node->activity.reports_read;
            fuse_reply_buf(req, reinterpret_cast<const char*>(&report), size == 0 ? 0 : 1);
            return;
        }
        if ((info->flags & O_NONBLOCK) != 0) {
            fuse_reply_err(req, EAGAIN);
            return;
        }
        // A blocking read waits for the next report, as on a real node.
        file.held.push_back(req);
        fuse_req_interrupt_func(req, Interrupted, &server);
    }

    static void Write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t,
                      fuse_file_info* info) {
        Server& server = Of(req);
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        Node* live = server.LiveNodeOr(req, info, ENODEV);
        if (live == nullptr) return;
        Node& node = *live;
        if (node.now.interrupted) {
            fuse_reply_err(req, EINTR);
            return;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        node.activity.writes.emplace_back(bytes, bytes + size);
        node.activity.write_times.push_back(std::chrono::steady_clock::now());
        // Byte 0 is the report number; the adapter keeps the data byte.
        if (size >= 2) node.now.state = bytes[1];
        fuse_reply_write(req, size);
        if (node.now.answers_writes && node.now.sending) server.Send(node, node.now.state);
    }

    // The ioctls of a hidraw node that the code under test asks for; any
    // other one (Wine's EVIOCGBIT probes among them) is answered as a real
    // node answers an unknown one. A 32-bit caller's ioctls arrive with the
    // same numbers and FUSE_IOCTL_COMPAT | FUSE_IOCTL_32BIT in the flags: the
    // structures have one layout for both, so the flags change nothing.
    static void Ioctl(fuse_req_t req, fuse_ino_t, unsigned int command, void*, fuse_file_info* info,
                      unsigned, const void*, size_t, size_t out_size) {
        Server& server = Of(req);
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        Node* live = server.LiveNodeOr(req, info, ENODEV);
        if (live == nullptr) return;
        Node& node = *live;
        switch (command) {
        case HIDIOCGRAWINFO: {
            if (out_size < sizeof(hidraw_devinfo)) {
                fuse_reply_err(req, EINVAL);
                return;
            }
            // The kernel's fields are signed: product 0x9020 goes out negative.
            hidraw_devinfo devinfo{};
            devinfo.bustype = BUS_USB;
            devinfo.vendor = static_cast<__s16>(node.now.vendor);
            devinfo.product = static_cast<__s16>(node.now.product);
            ++node.activity.info_queries;
            fuse_reply_ioctl(req, 0, &devinfo, sizeof devinfo);
            return;
        }
        case HIDIOCGRDESCSIZE: {
            const int size = static_cast<int>(node.now.descriptor.size());
            if (out_size < sizeof size) {
                fuse_reply_err(req, EINVAL);
                return;
            }
            fuse_reply_ioctl(req, 0, &size, sizeof size);
            return;
        }
        case HIDIOCGRDESC: {
            // The caller's size field is not passed in (the command only
            // reads): the whole descriptor goes out, as the kernel gives it
            // to a caller that asked for the size first.
            hidraw_report_descriptor descriptor{};
            if (out_size < sizeof descriptor ||
                node.now.descriptor.size() > sizeof descriptor.value) {
                fuse_reply_err(req, EINVAL);
                return;
            }
            descriptor.size = static_cast<__u32>(node.now.descriptor.size());
            std::copy(node.now.descriptor.begin(), node.now.descriptor.end(), descriptor.value);
            ++node.activity.descriptor_queries;
            fuse_reply_ioctl(req, 0, &descriptor, sizeof descriptor);
            return;
        }
        default: fuse_reply_err(req, ENOTTY); return;
        }
    }

    static void Poll(fuse_req_t req, fuse_ino_t, fuse_file_info* info, fuse_pollhandle* handle) {
        Server& server = Of(req);
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        OpenFile* file = server.Live(info->fh);
        if (file == nullptr) {
            if (handle != nullptr) fuse_pollhandle_destroy(handle);
            fuse_reply_poll(req, POLLERR | POLLHUP);
            return;
        }
        Node& node = server.nodes[file->node];
        server.Stream(node, Clock::now());
        if (handle != nullptr) {
            if (file->poll != nullptr) fuse_pollhandle_destroy(file->poll);
            file->poll = handle;
        }
        unsigned events = POLLOUT | POLLWRNORM;
        if (!file->queue.empty()) events |= POLLIN | POLLRDNORM;
        fuse_reply_poll(req, events);
        if (!file->queue.empty() && node.take_after_poll) {
            // The other reader is quicker than the one that polled.
            node.take_after_poll = false;
            file->queue.pop_front();
            ++node.activity.reports_taken;
        }
    }

    static fuse_lowlevel_ops Operations() {
        fuse_lowlevel_ops ops{};
        ops.lookup = Lookup;
        ops.getattr = GetAttr;
        ops.readdir = ReadDir;
        ops.open = Open;
        ops.release = Release;
        ops.read = Read;
        ops.write = Write;
        ops.ioctl = Ioctl;
        ops.poll = Poll;
        return ops;
    }

    // The wait until a streaming node that someone has open sends its next
    // report; -1 when there is none.
    int NextDueMs() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const Clock::time_point now = Clock::now();
        long wait = -1;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (!nodes[i].Streams() || !Opened(i)) continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(nodes[i].due - now);
            const long ms = std::max<long>(0, static_cast<long>(left.count()));
            wait = wait < 0 ? ms : std::min(wait, ms);
        }
        return static_cast<int>(wait);
    }

    bool Opened(std::size_t node) const {
        for (const auto& [fh, file] : files) {
            if (file.node == node && file.generation == nodes[node].generation) return true;
        }
        return false;
    }

    void DeliverDue() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const Clock::time_point now = Clock::now();
        for (Node& node : nodes) Stream(node, now);
    }

    void Serve() {
        const int fuse_fd = fuse_session_fd(session);
        pollfd watched[3] = {{fuse_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        fuse_buf buffer{};
        while (!fuse_session_exited(session)) {
            const int ready = poll(watched, 3, NextDueMs());
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
            DeliverDue();
            if (ready == 0) continue;
            if (watched[1].revents != 0) break;
            if (watched[2].revents != 0) {
                std::uint64_t wakes = 0;
                if (read(wake_fd, &wakes, sizeof wakes) < 0) {
                    // Drained by an earlier turn.
                }
            }
            if (watched[0].revents == 0) continue;
            const int got = fuse_session_receive_buf(session, &buffer);
            if (got == -EINTR || got == -EAGAIN) continue;
            if (got <= 0) break;
            fuse_session_process_buf(session, &buffer);
        }
        std::free(buffer.mem);
    }
};

EmulatedHidraw::EmulatedHidraw() : server_(std::make_unique<Server>()) {
    Server& server = *server_;
    char pattern[] = "/tmp/kovra-emulated-hidraw-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    server.directory = pattern;

    char program[] = "kovra-emulated-hidraw";
    char option[] = "-o";
    char fsname[] = "fsname=emulated-hidraw";
    char* argv[] = {program, option, fsname, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    static const fuse_lowlevel_ops ops = Server::Operations();
    server.session = fuse_session_new(&args, &ops, sizeof ops, &server);
    fuse_opt_free_args(&args);  // option parsing may have copied the arguments
    if (server.session == nullptr) {
        rmdir(server.directory.c_str());
        throw std::runtime_error("fuse_session_new failed");
    }
    server.guard_slot = GuardMount(server.directory.c_str());
    if (fuse_session_mount(server.session, server.directory.c_str()) != 0) {
        UnguardMount(server.guard_slot);
        fuse_session_destroy(server.session);
        rmdir(server.directory.c_str());
        throw std::runtime_error("cannot mount FUSE on " + server.directory);
    }
    // Non-blocking, so that a request withdrawn between poll and read
    // cannot leave the server thread stuck where the stop cannot reach it.
    const int fuse_fd = fuse_session_fd(server.session);
    fcntl(fuse_fd, F_SETFL, fcntl(fuse_fd, F_GETFL) | O_NONBLOCK);
    server.stop_fd = eventfd(0, EFD_CLOEXEC);
    server.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    server.thread = std::thread([&server] { server.Serve(); });
}

EmulatedHidraw::~EmulatedHidraw() {
    Server& server = *server_;
    {
        std::lock_guard<std::recursive_mutex> lock(server.mutex);
        for (auto& [fh, file] : server.files) {
            for (const fuse_req_t read : file.held) fuse_reply_err(read, EIO);
            file.held.clear();
            if (file.poll != nullptr) fuse_pollhandle_destroy(file.poll);
            file.poll = nullptr;
        }
    }
    const std::uint64_t stop = 1;
    if (write(server.stop_fd, &stop, sizeof stop) < 0) {
        fuse_session_exit(server.session);
    }
    server.thread.join();
    // Closing the session's descriptor ends the connection: any descriptor
    // still open on the mount fails from now on instead of waiting.
    fuse_session_unmount(server.session);
    UnguardMount(server.guard_slot);
    fuse_session_destroy(server.session);
    close(server.stop_fd);
    close(server.wake_fd);
    rmdir(server.directory.c_str());
}

const std::string& EmulatedHidraw::directory() const noexcept { return server_->directory; }

int EmulatedHidraw::AddNode(const NodeOptions& options) {
    std::lock_guard<std::recursive_mutex> lock(server_->mutex);
    Node node;
    node.made = options;
    node.now = options;
    node.due = Clock::now() + options.report_interval;
    server_->nodes.push_back(std::move(node));
    return static_cast<int>(server_->nodes.size() - 1);
}

std::string EmulatedHidraw::Path(int node) const {
    return server_->directory + "/" + kNodePrefix + std::to_string(node);
}

void EmulatedHidraw::SetState(int node, std::uint8_t state) {
    std::lock_guard<std::recursive_mutex> lock(server_->mutex);
    Node& n = server_->Checked(node);
    n.now.state = state;
    server_->Changed(n);
}

void EmulatedHidraw::Script(int node, const Bytes& reports) {
    std::lock_guard<std::recursive_mutex> lock(server_->mutex);
    Node& n = server_->Checked(node);
    if (!n.present) return;
    if (n.now.report_interval.count() == 0) {
        for (const std::uint8_t report : reports) server_->Send(n, report);
        return;
    }
    // Paced: the next reports it sends, the first one interval from now if
    // it was silent.
    server_->Stream(n, Clock::now());
    n.script.insert(n.script.end(), reports.begin(), reports.end());
    server_->Changed(n);
}

void EmulatedHidraw::SetSending(int node, bool sending) {
    std::lock_guard<std::recursive_mutex> lock(server_->mutex);
    Node& n = server_->Checked(node);
    server_->Stream(n, Clock::now());
    n.now.sending = sending;
    if (sending) n.due = Clock::now() + n.now.report_interval;
    server_->Changed(n);
}

void EmulatedHidraw::SetPacing(int node, std::chrono::milliseconds interval, bool answers_writes) {
    std::lock_guard<std::recursive_mutex> lock(server_->mutex);
    Node& n = server_->Checked(node);
    server_->Stream(n, Clock::now());
    n.now.report_interval = interval;
    n.now.answers_writes = answers_writes;
    n.due = Clock::now() + interval;
    server_->Changed(n);
}

void EmulatedHidraw::TakeAfterPoll(int node) {
    std::lock_guard<std::recursive_mutex> lock(server_->mutex);
    server_->Checked(node).take_after_poll = true;
}

void EmulatedHidraw::SetRefuseOpen(int node, bool refuse) {
    std::lock_guard<std::recursive_mutex> lock(server_->mutex);
    server_->Checked(node).now.refuse_open = refuse;
}

void EmulatedHidraw::SetInterrupted(int node, bool interrupted) {
    std::lock_guard<std::recursive_mutex> lock(server_->mutex);
    server_->Checked(node).now.interrupted = interrupted;
}

void EmulatedHidraw::FailListing(int error, int nodes) {
    std::lock_guard<std::recursive_mutex> lock(server_->mutex);
    server_->listing_error = error;
    server_->listing_nodes = static_cast<std::size_t>(std::max(nodes, 0));
}

void EmulatedHidraw::Unplug(int node) {
    std::lock_guard<std::recursive_mutex> lock(server_->mutex);
    Node& n = server_->Checked(node);
    if (!n.present) return;
    n.present = false;
    n.script.clear();
    server_->Changed(n);
}

void EmulatedHidraw::Replug(int node) {
    std::lock_guard<std::recursive_mutex> lock(server_->mutex);
    Node& n = server_->Checked(node);
    if (n.present) return;
    n.present = true;
    ++n.generation;
    n.now = n.made;
    n.due = Clock::now() + n.now.report_interval;
    server_->Changed(n);
}

NodeActivity EmulatedHidraw::Activity(int node) const {
    std::lock_guard<std::recursive_mutex> lock(server_->mutex);
    return server_->Checked(node).activity;
}

int OpenDescriptors() { return test_support::OpenDescriptors(); }

}  // namespace kovra::emulated
