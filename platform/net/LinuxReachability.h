#pragma once
// The Linux monitor: reachable while a default route exists (IPv4 in /proc/net/route or IPv6 in
// /proc/net/ipv6_route, loopback and reject routes not counted). A background thread waits for
// the kernel's route and link events on a netlink socket and reads the route tables again after
// each; without netlink the status stays what the first read found.
#include "platform/net/Reachability.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace net {

class LinuxReachability final : public Reachability {
public:
    // `procNet`: the folder holding "route" and "ipv6_route" (tests use a fixture folder).
    explicit LinuxReachability(std::filesystem::path procNet = "/proc/net");
    ~LinuxReachability() override;  // stops and joins the thread

    ReachabilityStatus status() const override;
    void setChangeHandler(ChangeHandler handler) override;
    bool start() override;
    void stop() override;
    // Reads the route tables now and reports a change of the reachable flag (the thread calls
    // it after each kernel event).
    void refresh();
    bool listensForKernelEvents() const;

    // Status from the two tables' texts; an empty text is a table that could not be read.
    // Unknown when neither could be read.
    static ReachabilityStatus statusFromRouteTables(std::string_view ipv4Table, std::string_view ipv6Table);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace net
