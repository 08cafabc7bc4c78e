/*
 * Checks which observers a post reaches, in what order, and that dropping a token ends its
 * observer. The second test changes the set of observers from inside a running post.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

using foundation::Notification;
using foundation::NotificationCenter;

TEST(NotificationCenter, DeliversByNameAndSenderWhileTheTokenLives) {
    NotificationCenter center;
    std::vector<std::string> seen;
    // Both hold 0 because a sender is told apart by its address, not its value.
    const int senderA = 0, senderB = 0;
    auto byName = center.addObserver(
        "ready", [&](const Notification& n) { seen.push_back("name:" + n.userInfo.value("k", "")); });
    auto all = center.addObserver("", [&](const Notification& n) { seen.push_back("all:" + n.name); });
    auto fromA = center.addObserver(
        "ready", [&](const Notification&) { seen.push_back("fromA"); }, &senderA);
    center.post("ready", {{"k", "v"}}, &senderB);
    center.post("other");
    center.post("ready", {}, &senderA);
    // Observers run in the order they were added. The first post comes from senderB, so "fromA"
    // appears only for the third, whose missing "k" leaves "name:" bare.
    EXPECT_EQ(seen, (std::vector<std::string>{"name:v", "all:ready", "all:other", "name:", "all:ready", "fromA"}));
    seen.clear();
    byName.reset();
    { auto moved = std::move(all); }
    // The moved token died at the end of its block and took its observer along, so one observer is
    // left.
    center.post("ready", {}, &senderA);
    EXPECT_EQ(seen, std::vector<std::string>{"fromA"});
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenter, ObserversMayPostAddAndRemoveDuringAPost) {
    NotificationCenter center;
    int second = 0, nested = 0;
    foundation::ObserverToken added, self;
    self = center.addObserver("first", [&](const Notification&) {
        added = center.addObserver("second", [&](const Notification&) { ++second; });
        center.post("second");
        self.reset();  // removes itself while being called
    });
    auto counter = center.addObserver("first", [&](const Notification&) { ++nested; });
    center.post("first");
    center.post("first");
    // The first observer removes itself in the first post, so "second" is posted once. The counter
    // after it is still reached in that post and again in the next, giving 2.
    EXPECT_EQ(second, 1);
    EXPECT_EQ(nested, 2);
}
