/*
 * Checks OrderedMap, which keeps keys in insertion order and by default compares them without
 * regard to case while keeping the first spelling. Add refuses an existing key. Set updates a key
 * in place or appends a new one. A removed key added again goes to the end. With false as the
 * second template argument, keys differing only in case are distinct. A copy is independent, and
 * Erase returns the next iterator while lookups still work afterwards.
 */
#include <gtest/gtest.h>

#include "base/OrderedMap.h"

namespace zn {

TEST(OrderedMap, KeepsInsertionOrderAndFirstSpellingIgnoringCase) {
    OrderedMap<int> m;
    EXPECT_TRUE(m.Add("Zeta", 1));
    EXPECT_TRUE(m.Add("alpha", 2));
    EXPECT_FALSE(m.Add("ZETA", 9));  // exists: nothing changes
    // Set on an existing key changes only the value; the stored spelling "alpha" and its place
    // stay.
    m.Set("ALPHA", 3);
    m.Set("mid", 4);
    EXPECT_EQ(m.Keys(), (std::vector<std::string>{"Zeta", "alpha", "mid"}));
    EXPECT_EQ(m.Get("zeta"), 1);
    EXPECT_EQ(m.Get("Alpha"), 3);
    ASSERT_TRUE(m.Remove("ZeTa"));
    EXPECT_FALSE(m.Exists("zeta"));
    EXPECT_EQ(m.Keys(), (std::vector<std::string>{"alpha", "mid"}));
    m.Add("zeta", 5);  // re-added at the end
    EXPECT_EQ(m.Keys().back(), "zeta");
}

TEST(OrderedMap, ExactKeysWhenCaseSensitive) {
    OrderedMap<int, false> m;
    m.Add("0A", 1);
    m.Add("0a", 2);
    EXPECT_EQ(m.Count(), 2u);
    EXPECT_EQ(m.Get("0A"), 1);
    EXPECT_EQ(m.Get("0a"), 2);
    EXPECT_EQ(m.Find("0B"), nullptr);
}

TEST(OrderedMap, CopyIsIndependentAndEraseKeepsIndex) {
    OrderedMap<std::string> a;
    a.Add("x", "1");
    a.Add("y", "2");
    a.Add("z", "3");
    OrderedMap<std::string> b = a;
    b.Set("x", "changed");
    EXPECT_EQ(a.Get("x"), "1");
    // Erase returns the iterator after the removed entry, so the loop neither skips nor revisits
    // entries.
    for (auto it = b.begin(); it != b.end();) it = (it->first == "y") ? b.Erase(it) : std::next(it);
    EXPECT_FALSE(b.Exists("Y"));
    EXPECT_EQ(b.Get("Z"), "3");
    EXPECT_EQ(b.Count(), 2u);
}

}  // namespace zn
