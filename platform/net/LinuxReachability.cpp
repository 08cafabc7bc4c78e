/*
 * Decides reachability by looking for a usable default route in the IPv4 and IPv6 route tables,
 * and repeats this when the kernel signals a change. start() opens a Listener, gives it a thread
 * and then reads the tables once; the thread sleeps in poll() and calls State::refresh() after
 * messages arrive. State is shared between the monitor and the thread, so it survives whichever
 * ends first. stop() clears the running flag before it wakes the thread, which makes a late
 * refresh report nothing.
 */
#include "platform/net/LinuxReachability.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace net {

namespace {

constexpr unsigned kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned kRouteReject = 0x0200;  // RTF_REJECT

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::vector<std::string>> rows(std::string_view table) {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines{std::string(table)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string f; fields >> f;) row.push_back(std::move(f));
        if (!row.empty()) out.push_back(std::move(row));
    }
    return out;
}

// Text that is no hex number gives 0, which lacks the kRouteUp bit, so a malformed row is not
// taken for a route.
unsigned hex(const std::string& text) {
    try {
        return static_cast<unsigned>(std::stoul(text, nullptr, 16));
    } catch (...) {
        return 0;
    }
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask ... (first line: the header)
bool hasIPv4DefaultRoute(std::string_view table) {
    for (const auto& r : rows(table)) {
        if (r.size() < 8 || r[0] == "Iface" || r[0] == "lo") continue;
        // Destination and mask must both be zero, since a zero destination with a longer mask is a
        // narrower route. Flags "0003" have bit 0x0001 and not 0x0200, so the row counts; "0201"
        // has both and is passed over.
        if (r[1] == "00000000" && r[7] == "00000000" && (hex(r[3]) & kRouteUp) && !(hex(r[3]) & kRouteReject))
            return true;
    }
    return false;
}

// destination prefix-length source source-length next-hop metric refcount use flags iface
bool hasIPv6DefaultRoute(std::string_view table) {
    for (const auto& r : rows(table)) {
        if (r.size() < 10 || r[9] == "lo") continue;
        const unsigned flags = hex(r[8]);
        if (r[0] == std::string(32, '0') && r[1] == "00" && (flags & kRouteUp) && !(flags & kRouteReject)) return true;
    }
    return false;
}

}  // namespace

// One netlink socket and its thread, made per start(); the thread holds it, so a listener whose
// thread was detached closes its descriptors when that thread ends.
struct Listener {
    int netlinkFd = -1;
    int wakeFd = -1;
    std::thread thread;

    ~Listener() {
        if (netlinkFd >= 0) ::close(netlinkFd);
        if (wakeFd >= 0) ::close(wakeFd);
    }
    bool open() {
        netlinkFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // A descriptor that did open is left for the destructor to close, so a failed open() needs
        // no cleanup here.
        if (netlinkFd < 0 || wakeFd < 0) return false;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        return ::bind(netlinkFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    void wake() const {
        const std::uint64_t one = 1;
        // run() never reads the eventfd, so its count stays above zero and a wake sent before the
        // thread reaches poll() still ends it.
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }
};

struct LinuxReachability::State {
    explicit State(std::filesystem::path p) : procNet(std::move(p)) {}

    const std::filesystem::path procNet;
    std::mutex refreshMutex;  // one read-and-report at a time, so reports keep their order
    ReachabilityState reachability;
    std::mutex listenerMutex;
    std::shared_ptr<Listener> listener;

    void refresh() {
        std::lock_guard serial(refreshMutex);
        reachability.update(statusFromRouteTables(readFile(procNet / "route"), readFile(procNet / "ipv6_route")));
    }

    // Route and link messages only say "something changed": the tables are read again after
    // each burst of messages. Ends when woken.
    static void run(const std::shared_ptr<State>& self, const std::shared_ptr<Listener>& listener) {
        std::vector<char> buffer(16 * 1024);
        for (;;) {
            pollfd fds[2] = {{listener->netlinkFd, POLLIN, 0}, {listener->wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The wake is checked before the netlink socket, so a stop wins over route messages
            // that are waiting at the same time.
            if (fds[1].revents != 0) return;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            // The socket is emptied first, so five queued messages lead to one reading of the
            // tables. MSG_DONTWAIT makes the loop end when nothing is left.
            bool changed = false;
            while (::recv(listener->netlinkFd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) changed = true;
            if (changed) self->refresh();
        }
    }
};

LinuxReachability::LinuxReachability(std::filesystem::path procNet)
    : state_(std::make_shared<State>(std::move(procNet))) {}

LinuxReachability::~LinuxReachability() { stop(); }

ReachabilityStatus LinuxReachability::statusFromRouteTables(std::string_view ipv4Table, std::string_view ipv6Table) {
    // One readable table is enough for an answer: an empty IPv4 text with an IPv6 table that has
    // no default route gives NotReachable, not Unknown.
    if (ipv4Table.empty() && ipv6Table.empty()) return ReachabilityStatus::Unknown;
    return hasIPv4DefaultRoute(ipv4Table) || hasIPv6DefaultRoute(ipv6Table) ? ReachabilityStatus::Reachable
                                                                            : ReachabilityStatus::NotReachable;
}

ReachabilityStatus LinuxReachability::status() const { return state_->reachability.status(); }

void LinuxReachability::setChangeHandler(ChangeHandler handler) { state_->reachability.setHandler(std::move(handler)); }

bool LinuxReachability::start() {
    {
        std::lock_guard lock(state_->listenerMutex);
        if (!state_->reachability.setRunning(true)) return true;
        auto listener = std::make_shared<Listener>();
        if (listener->open()) {
            // The lambda copies both shared pointers, so a detached thread can finish its loop
            // after this object is gone.
            listener->thread = std::thread([state = state_, listener] { State::run(state, listener); });
            state_->listener = std::move(listener);
        }
    }
    // Reading after the socket is bound leaves no gap: a route change during the read is queued as
    // a message and brings another refresh. listenerMutex is released by now, because the handler
    // may run in here and listensForKernelEvents() takes that lock.
    state_->refresh();
    return true;
}

void LinuxReachability::stop() {
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(state_->listenerMutex);
        // Of several concurrent callers just one sees the flag change, so the thread is joined or
        // detached once. The listener is moved out so that the wait happens without listenerMutex.
        if (!state_->reachability.setRunning(false)) return;
        listener = std::move(state_->listener);
    }
    if (!listener) return;
    listener->wake();
    // A handler that stops its own monitor cannot wait for itself: the thread ends by itself.
    if (listener->thread.get_id() == std::this_thread::get_id())
        listener->thread.detach();
    else
        listener->thread.join();
}

void LinuxReachability::refresh() { state_->refresh(); }

bool LinuxReachability::listensForKernelEvents() const {
    std::lock_guard lock(state_->listenerMutex);
    return state_->listener != nullptr;
}

}  // namespace net
