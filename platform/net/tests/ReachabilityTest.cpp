/*
 * Tests the Linux network monitor at three depths: route table text given straight to a static
 * function, a monitor that reads table files from a temporary folder, and a monitor on the running
 * system. The folder tests rewrite the files and then call refresh(), so each transition happens
 * at a point the test chooses. Reports gathers the flags handed to the change handler, and the
 * tests compare that list with the transitions they caused. The last test replaces the factory
 * behind Reachability::create() with a fake network and puts the old one back.
 */
#include "platform/net/FakeReachability.h"
#include "platform/net/LinuxReachability.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

using net::ReachabilityStatus;

const char* kIPv4Header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// The columns follow the kernel's /proc/net/route, where addresses are hex in little-endian order:
// 0102A8C0 is 192.168.2.1. Destination and mask of zero make this the default route, and flags
// 0003 mean up and via a gateway.
const char* kIPv4Default = "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
const char* kIPv4Subnet = "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
const char* kIPv6Default =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
    "00000400 00000001 00000000 00000003 eth0\n";
// Destination and prefix length are zero here too, as in a real default route. Only the device lo
// and the flags, which include the reject bit 0200 and lack the up bit, tell the two apart.
const char* kIPv6LoopbackReject =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "ffffffff 00000001 00000000 00200200 lo\n";

// Collects the flags a monitor reports.
struct Reports {
    std::mutex mutex;
    std::vector<bool> values;
    net::Reachability::ChangeHandler handler() {
        return [this](bool reachable) {
            std::lock_guard lock(mutex);
            values.push_back(reachable);
        };
    }
    // Returns a copy made under the lock, so a test compares a fixed list even if the handler runs
    // on another thread meanwhile.
    std::vector<bool> taken() {
        std::lock_guard lock(mutex);
        return values;
    }
};

// The process id in the name keeps test processes running side by side apart. Within one process
// the name is the same each time, so only one RouteFolder may be alive at once.
class RouteFolder {
public:
    RouteFolder() : path_(std::filesystem::temp_directory_path() / ("qv-routes-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~RouteFolder() { std::filesystem::remove_all(path_); }
    void write(const std::string& ipv4, const std::string& ipv6) const {
        // The temporary stream is closed at the end of the statement, so the text is on file
        // before a following refresh() reads it. Opening also truncates, so nothing of the
        // previous table remains.
        std::ofstream(path_ / "route") << ipv4;
        std::ofstream(path_ / "ipv6_route") << ipv6;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

TEST(LinuxReachability, StatusFromRouteTables) {
    const std::string header = kIPv4Header;
    struct Case {
        const char* name;
        std::string ipv4;
        std::string ipv6;
        ReachabilityStatus expected;
    };
    // One usable default route in either table is enough. Flags 0002 name a gateway but lack the
    // up bit 0001, so that route does not count. Two empty tables give Unknown, while text without
    // a recognisable route gives NotReachable.
    const Case cases[] = {
        {"ipv4 default route", header + kIPv4Subnet + kIPv4Default, "", ReachabilityStatus::Reachable},
        {"ipv4 subnet only", header + kIPv4Subnet, kIPv6LoopbackReject, ReachabilityStatus::NotReachable},
        {"ipv4 default on loopback", header + "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "",
         ReachabilityStatus::NotReachable},
        {"ipv4 default route down", header + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", "",
         ReachabilityStatus::NotReachable},
        {"ipv6 default route", header, std::string(kIPv6LoopbackReject) + kIPv6Default, ReachabilityStatus::Reachable},
        {"tables unreadable", "", "", ReachabilityStatus::Unknown},
        {"garbage", "not a route table\n", "x y z\n", ReachabilityStatus::NotReachable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::LinuxReachability::statusFromRouteTables(c.ipv4, c.ipv6), c.expected) << c.name;
}

TEST(LinuxReachability, ReportsFlagChangesOnlyWhileStarted) {
    RouteFolder folder;
    folder.write(std::string(kIPv4Header) + kIPv4Default, "");
    Reports reports;
    net::LinuxReachability monitor(folder.path());
    EXPECT_EQ(monitor.status(), ReachabilityStatus::Unknown);
    EXPECT_TRUE(monitor.isReachable());  // unknown counts as reachable
    monitor.setChangeHandler(reports.handler());
    ASSERT_TRUE(monitor.start());
    EXPECT_EQ(monitor.status(), ReachabilityStatus::Reachable);
    EXPECT_TRUE(reports.taken().empty());  // unknown -> reachable is no change of the flag

    folder.write(std::string(kIPv4Header) + kIPv4Subnet, "");
    monitor.refresh();
    monitor.refresh();  // the same tables again: nothing new
    folder.write(std::string(kIPv4Header), kIPv6Default);
    monitor.refresh();
    // Three refreshes give two reports: losing the default route gives false, the repeat gives
    // nothing, and the IPv6 default route alone gives true.
    EXPECT_EQ(reports.taken(), (std::vector<bool>{false, true}));

    monitor.stop();
    folder.write(std::string(kIPv4Header), "");
    monitor.refresh();
    EXPECT_EQ(reports.taken().size(), 2u);
}

TEST(LinuxReachability, SystemMonitorStartsAndStopsCleanly) {
    for (int round = 0; round < 3; ++round) {
        auto monitor = std::make_unique<net::LinuxReachability>();
        Reports reports;
        monitor->setChangeHandler(reports.handler());
        EXPECT_TRUE(monitor->start());
        EXPECT_TRUE(monitor->start());  // idempotent
        if (round == 0) {
            monitor->stop();
            monitor->stop();
            EXPECT_FALSE(monitor->listensForKernelEvents());
        }
        // Otherwise the destructor stops the listening thread.
    }
}

TEST(LinuxReachability, HandlerMayStopItsOwnMonitor) {
    RouteFolder folder;
    folder.write(std::string(kIPv4Header) + kIPv4Default, "");
    auto monitor = std::make_shared<net::LinuxReachability>(folder.path());
    int calls = 0;
    // The handler calls stop() from inside the monitor's own notification, which would hang if the
    // monitor held a lock that stop() needs. It captures a raw pointer because a shared_ptr stored
    // in the monitor's own handler would keep the monitor alive forever.
    monitor->setChangeHandler([&, raw = monitor.get()](bool) {
        ++calls;
        raw->stop();
    });
    monitor->start();
    folder.write(std::string(kIPv4Header), "");
    monitor->refresh();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(monitor->listensForKernelEvents());
}

TEST(FakeNetwork, StartedMonitorsFollowTheNetwork) {
    auto network = net::FakeNetwork::create();
    const auto previous = net::Reachability::setFactory(network->factory());
    auto started = net::Reachability::create();
    auto idle = net::Reachability::create();
    Reports startedReports, idleReports;
    started->setChangeHandler(startedReports.handler());
    idle->setChangeHandler(idleReports.handler());
    started->start();
    EXPECT_EQ(network->runningMonitors(), 1u);

    network->setReachable(false);
    network->setReachable(false);
    EXPECT_FALSE(started->isReachable());
    network->setStatus(ReachabilityStatus::Unknown);  // counts as reachable
    network->setReachable(true);
    // Five states are passed through but only two flags reported: the second false repeats the
    // first, and going from Unknown to reachable leaves the flag true.
    EXPECT_EQ(startedReports.taken(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(idleReports.taken().empty());

    started->stop();
    network->setReachable(false);
    EXPECT_EQ(startedReports.taken().size(), 2u);
    EXPECT_EQ(network->runningMonitors(), 0u);
    EXPECT_EQ(started->description(), "<Reachability Unknown>");
    // Without this, monitors created by later tests in the process would still come from the fake
    // network.
    net::Reachability::setFactory(previous);
}
