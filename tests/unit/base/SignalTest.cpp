// Signal: several listeners, each gone with its Connection, and changes of the listeners while it runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Signal.h"

namespace zn::test {

TEST(Signal, ListenersRunInOrderUntilTheirConnectionGoes) {
    Signal<const std::string&> s;
    std::vector<std::string> seen;
    EXPECT_TRUE(s.Empty());
    auto a = s.Connect([&](const std::string& t) { seen.push_back("a " + t); });
    {
        const auto b = s.Connect([&](const std::string& t) { seen.push_back("b " + t); });
        EXPECT_TRUE(b.Connected());
        s("1");
    }
    s("2");
    a.Disconnect();
    EXPECT_FALSE(a.Connected());
    s("3");
    EXPECT_TRUE(s.Empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"a 1", "b 1", "a 2"}));
}

TEST(Signal, AMovedConnectionKeepsItsListenerAndAReplacedOneDropsIt) {
    Signal<> s;
    int a = 0, b = 0;
    Signal<>::Connection held = s.Connect([&] { ++a; });
    Signal<>::Connection moved = std::move(held);
    EXPECT_FALSE(held.Connected());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    s();
    moved = s.Connect([&] { ++b; });  // the first listener goes with the old value
    s();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
}

TEST(Signal, ListenersMayComeAndGoWhileItRuns) {
    Signal<int> s;
    std::vector<std::string> seen;
    Signal<int>::Connection second, third, late;
    const auto first = s.Connect([&](int n) {
        seen.push_back("first " + std::to_string(n));
        if (n == 1) {
            third.Disconnect();  // a later listener that goes is not called any more
            late = s.Connect([&](int m) { seen.push_back("late " + std::to_string(m)); });
        }
    });
    second = s.Connect([&](int n) {
        seen.push_back("second " + std::to_string(n));
        second.Disconnect();  // a listener may remove itself while it runs
    });
    third = s.Connect([&](int n) { seen.push_back("third " + std::to_string(n)); });
    s(1);
    s(2);
    EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "second 1", "first 2", "late 2"}));
}

TEST(Signal, EitherSideMayGoFirst) {
    Signal<>::Connection outlives;
    {
        auto s = std::make_unique<Signal<>>();
        int calls = 0;
        outlives = s->Connect([&] { ++calls; });
        (*s)();
        EXPECT_EQ(calls, 1);
    }
    EXPECT_FALSE(outlives.Connected());
    outlives.Disconnect();  // nothing left to disconnect from: no harm
    // A listener may destroy the signal it listens to while it runs.
    auto owned = std::make_unique<Signal<>>();
    int after = 0;
    const auto destroyer = owned->Connect([&] { owned.reset(); });
    const auto next = owned->Connect([&] { ++after; });
    (*owned)();
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(after, 1);
}

}  // namespace zn::test
