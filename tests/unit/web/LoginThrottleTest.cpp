// The login lock-out and the remembered logins, with the time set by the test: sequences of failed and
// right logins from a few addresses, lock-outs and their end, the memory bound; entries that expire, that a
// changed record no longer matches, and the oldest giving way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/LoginThrottle.h"
#include "web/VerifiedLogins.h"

namespace zn {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

Clock::time_point At(int s) {
    return Clock::time_point{} + seconds(1000 + s);
}

// 3 failures within 10 s lock an address out for 30 s.
LoginThrottle::Limits Small() {
    LoginThrottle::Limits l;
    l.failures = 3;
    l.window = seconds(10);
    l.lockOut = seconds(30);
    l.addresses = 4;
    return l;
}

enum class Op {
    Fail,    // a failed login; began: whether it starts a lock-out
    Right,   // a right login
    Locked,  // the address is locked out
    Free,    // it is not
};

struct Step {
    int at;
    const char* address;
    Op op;
    bool began = false;
};

TEST(LoginThrottle, SequencesOfLogins) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"three failures within the window lock the address out for the lock-out's length",
         {{0, "a", Op::Fail},
          {1, "a", Op::Fail},
          {2, "a", Op::Free},
          {2, "a", Op::Fail, true},
          {3, "a", Op::Locked},
          {31, "a", Op::Locked},
          {32, "a", Op::Free}}},
        {"failures further apart than the window start it anew",
         {{0, "a", Op::Fail},
          {5, "a", Op::Fail},
          {10, "a", Op::Fail},
          {15, "a", Op::Fail},
          {16, "a", Op::Free},
          {19, "a", Op::Fail, true},
          {19, "a", Op::Locked}}},
        {"other addresses are not locked out with it",
         {{0, "a", Op::Fail},
          {0, "a", Op::Fail},
          {0, "a", Op::Fail, true},
          {1, "a", Op::Locked},
          {1, "b", Op::Free},
          {1, "b", Op::Fail},
          {2, "b", Op::Fail},
          {2, "b", Op::Free}}},
        {"failures during a lock-out neither count nor lengthen it; afterwards the address has its tries "
         "again",
         {{0, "a", Op::Fail},
          {0, "a", Op::Fail},
          {0, "a", Op::Fail, true},
          {5, "a", Op::Fail},
          {29, "a", Op::Fail},
          {29, "a", Op::Locked},
          {30, "a", Op::Free},
          {31, "a", Op::Fail},
          {32, "a", Op::Fail},
          {32, "a", Op::Free},
          {33, "a", Op::Fail, true},
          {33, "a", Op::Locked}}},
        {"a right login forgets the failures before it",
         {{0, "a", Op::Fail},
          {1, "a", Op::Fail},
          {2, "a", Op::Right},
          {3, "a", Op::Fail},
          {4, "a", Op::Fail},
          {4, "a", Op::Free},
          {5, "a", Op::Fail, true}}},
        {"an address never seen is free", {{0, "a", Op::Free}, {0, "", Op::Free}}},
    };
    for (const Case& c : cases) {
        LoginThrottle throttle(Small());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            const std::string where = std::string(c.name) + ", step " + std::to_string(i + 1);
            switch (s.op) {
                case Op::Fail:
                    EXPECT_EQ(throttle.Failed(s.address, At(s.at)), s.began) << where;
                    break;
                case Op::Right:
                    throttle.Succeeded(s.address);
                    break;
                case Op::Locked:
                    EXPECT_TRUE(throttle.LockedOut(s.address, At(s.at))) << where;
                    break;
                case Op::Free:
                    EXPECT_FALSE(throttle.LockedOut(s.address, At(s.at))) << where;
                    break;
            }
        }
    }
}

TEST(LoginThrottle, MemoryStaysBoundedUnderManyAddressesAndAQuietServerForgets) {
    LoginThrottle throttle(Small());
    for (int i = 0; i < 10000; ++i)
        throttle.Failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), At(0));
    EXPECT_LE(throttle.Tracked(), Small().addresses);
    // The latest addresses are the ones kept: one more failure locks the last one out.
    throttle.Failed("10.0.39.15", At(1));
    EXPECT_TRUE(throttle.Failed("10.0.39.15", At(1)));
    EXPECT_TRUE(throttle.LockedOut("10.0.39.15", At(2)));
    EXPECT_LE(throttle.Tracked(), Small().addresses);
    // Long after: the old failures and the ended lock-out are dropped at the next failure.
    throttle.Failed("b", At(100));
    EXPECT_EQ(throttle.Tracked(), 1u);
    EXPECT_FALSE(throttle.LockedOut("10.0.39.15", At(100)));
}

TEST(VerifiedLogins, EntriesExpireMatchOnlyTheirRecordAndTheOldestGivesWay) {
    VerifiedLogins::Limits limits;
    limits.lifetime = seconds(300);
    limits.entries = 3;
    VerifiedLogins verified(limits);
    verified.Remember("d1", "rec1", WebUser{"anna", 7}, At(0));
    const auto hit = verified.Find("d1", "rec1", At(299));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->name, "anna");
    EXPECT_EQ(hit->level, 7);
    EXPECT_FALSE(verified.Find("d1", "rec1", At(300))) << "use does not lengthen the lifetime";
    EXPECT_EQ(verified.Count(), 0u) << "an expired entry is dropped";

    // A changed record (new password, level or salt) or another digest never matches.
    verified.Remember("d1", "rec1", WebUser{"anna", 7}, At(0));
    EXPECT_FALSE(verified.Find("d2", "rec1", At(1)));
    EXPECT_FALSE(verified.Find("d1", "rec2", At(1)));
    EXPECT_EQ(verified.Count(), 0u);
    EXPECT_FALSE(verified.Find("d1", "rec1", At(1))) << "a mismatch drops the entry";

    for (int i = 0; i < 5; ++i) verified.Remember("d" + std::to_string(i), "rec", WebUser{"u", i}, At(i));
    EXPECT_EQ(verified.Count(), 3u);
    EXPECT_FALSE(verified.Find("d0", "rec", At(5)));
    EXPECT_FALSE(verified.Find("d1", "rec", At(5)));
    EXPECT_TRUE(verified.Find("d4", "rec", At(5)));
}

}  // namespace
}  // namespace zn
