/*
 * Tests XapMessage's parsing and building of xAP text, CompareAddress's wildcard matching, and the
 * NUL/SOH item lists of MakeItemList and ParseItemList. Parsed makes an initialised message,
 * optionally tied to a Log, and feeds text to FromXap; the getters then read header fields, blocks
 * and items. Lookups ignore ASCII case, the first of any repeated block or item name wins, and
 * anything not found reads "Unknown". Further cases pin how text without a final line feed, CR LF
 * lines, trimming, repeated FromXap calls, copies and moves behave. They also check that parse
 * faults go to the error log file as one line and never onto xAP.
 */
#include <gtest/gtest.h>

#include <optional>

#include "TempDir.h"
#include "process/Log.h"
#include "xap/XapMessage.h"

namespace zn {

namespace {
// A command whose target carries a sub-address after ":". It is shared by the parse tests and,
// being under 1000 characters, serves as the short message in the copy test.
const char* kBscCommand =
    "xap-header\n{\nv=12\nhop=1\nuid=FF123400\nclass=xAPBSC.cmd\nsource=acme.ctl.host\n"
    "target=tvx.ZonvelNet.HOST:garden.ZonvelNet___01_V03.ZonvelNet\n}\n"
    "output.state.1\n{\nid=*\nstate=on\n}\n";

// Init("") comes before FromXap. The log is passed only where a test checks fault logging.
XapMessage Parsed(const std::string& text, Log* log = nullptr) {
    XapMessage m(log);
    m.Init("");
    m.FromXap(text);
    return m;
}
}  // namespace

// Case is ignored and a sub-address after ":" is ignored. "*" matches one element, and ">" matches
// the remaining elements but needs at least one, so "a.>" fails against "a". Otherwise the element
// counts must be equal, so "tvx.*" fails against three elements, and an empty address never
// matches.
TEST(CompareAddress, TableOfPart21) {
    EXPECT_TRUE(CompareAddress("tvx.ZonvelNet.HOST", "TVX.zonvelnet.host:garden"));
    EXPECT_TRUE(CompareAddress("tvx.ZonvelNet.HOST", "tvx.*.host"));
    EXPECT_TRUE(CompareAddress("tvx.ZonvelNet.HOST", "tvx.>"));
    EXPECT_TRUE(CompareAddress("tvx.ZonvelNet.HOST", "*.*.*"));
    EXPECT_FALSE(CompareAddress("tvx.ZonvelNet.HOST", "tvx.*"));
    EXPECT_FALSE(CompareAddress("tvx.ZonvelNet.HOST", "tvx.ZonvelNet"));
    EXPECT_FALSE(CompareAddress("tvx.ZonvelNet.HOST", "tvx.ZonvelNet.host.extra"));
    EXPECT_FALSE(CompareAddress("a.>", "a"));
    EXPECT_FALSE(CompareAddress("", "anything"));
    EXPECT_FALSE(CompareAddress("anything", ""));
}

TEST(CompareAddress, IsSymmetricAndIgnoresSubAddresses) {
    EXPECT_TRUE(CompareAddress("tvx.>", "tvx.ZonvelNet.HOST"));
    EXPECT_TRUE(CompareAddress("*.*.*", "a.b.c:x.y"));
    EXPECT_TRUE(CompareAddress("a.b.c:one", "a.b.c:two"));
    EXPECT_FALSE(CompareAddress("a", "a.>"));
    // An empty address part has no elements: it matches only another empty part.
    EXPECT_TRUE(CompareAddress(":x", ":y"));
    EXPECT_FALSE(CompareAddress(":x", "*"));
    // Long addresses beyond the inline element buffer still compare.
    std::string longA, longB;
    // Forty elements, with B's last element "*"; appending ".x" gives B one element too many.
    for (int i = 0; i < 40; ++i) {
        longA += (i ? "." : "") + std::to_string(i);
        longB += (i ? "." : "") + std::string(i == 39 ? "*" : std::to_string(i));
    }
    EXPECT_TRUE(CompareAddress(longA, longB));
    EXPECT_FALSE(CompareAddress(longA, longB + ".x"));
}

TEST(XapMessage, BuildsHeaderSectionAndItems) {
    XapMessage m;
    m.SetMsgClass("xAPBSC.event");
    m.SetMsgSource("tvx.ZonvelNet.HOST");
    m.SetMsgTarget("x.y.z");
    m.SetMsgUID("FF000201");
    m.AddHeader();
    m.AddSection("s");
    // The section argument is not used here: the item joins the section last added, and "a=b"
    // shows that the value is everything after the first "=".
    m.AddItem("ignored", "state", "ON");
    m.AddItem("", "text", "a=b");
    EXPECT_EQ(m.ToXap(),
              "xap-header\n{\nv=12\nhop=1\nuid=FF000201\nclass=xAPBSC.event\nsource=tvx.ZonvelNet.HOST\n"
              "target=x.y.z\n}\ns\n{\nstate=ON\ntext=a=b\n}\n");
}

TEST(XapMessage, EmptyTargetWritesNoTargetLineAndSectionsCloseEachOther) {
    XapMessage m;
    m.SetMsgClass("c");
    m.SetMsgSource("a.b.c");
    m.SetMsgTarget("");
    m.SetMsgUID("FF000200");
    m.AddHeader();
    m.AddSection("one");
    m.AddItem("one", "a", "1");
    m.AddSection("two");
    // Adding section "two" closes "one" with "}", and an empty target writes no target line.
    EXPECT_EQ(
        m.ToXap(),
        "xap-header\n{\nv=12\nhop=1\nuid=FF000200\nclass=c\nsource=a.b.c\n}\none\n{\na=1\n}\ntwo\n{\n}\n");
    // Init clears the built text, so after a new header the earlier section "one" is gone.
    m.Init("anything");
    m.AddHeader();
    EXPECT_EQ(m.ToXap().find("xap-header"), 0u);
    EXPECT_EQ(m.ToXap().find("one"), std::string::npos);
}

TEST(XapMessage, ParsesABscCommand) {
    XapMessage m = Parsed(kBscCommand);
    EXPECT_EQ(m.MsgClass(), "xAPBSC.cmd");
    EXPECT_EQ(m.MsgSource(), "acme.ctl.host");
    EXPECT_EQ(m.MsgUID(), "FF123400");
    EXPECT_EQ(m.MsgTarget(), "tvx.ZonvelNet.HOST:garden.ZonvelNet___01_V03.ZonvelNet");
    // CompareClass matches the whole class ignoring case but treats "*" literally. CompareTarget
    // ignores the target's sub-address.
    EXPECT_TRUE(m.CompareClass("XAPBSC.CMD"));
    EXPECT_FALSE(m.CompareClass("xAPBSC.*"));
    EXPECT_TRUE(m.CompareTarget("tvx.zonvelnet.host"));
    EXPECT_TRUE(m.CompareSource("acme.>"));
    EXPECT_EQ(m.GetItem("output.state.1", "state"), "on");
    EXPECT_EQ(m.GetItem("OUTPUT.STATE.1", "ID"), "*");
    EXPECT_EQ(m.GetItem("output.state.1", "level"), "Unknown");
    EXPECT_EQ(m.GetItem("output.state.2", "state"), "Unknown");
    EXPECT_EQ(m.MsgSection(), std::vector<std::string>{"output.state.1"});
    EXPECT_EQ(m.msgCollection(0), (std::vector<std::string>{"id=*", "state=on"}));
    // The trailing block with the empty name exists but is not a section name.
    EXPECT_EQ(m.SectionCount(), 2);
    EXPECT_TRUE(m.msgCollection(1).empty());
    EXPECT_TRUE(m.msgCollection(7).empty());
    EXPECT_TRUE(m.HasSections());
}

TEST(XapMessage, EmptyTextAndHeartbeatLeaveEverythingUnknown) {
    // Empty text and a heartbeat both lack the xap-header word, so no header field is read.
    // MsgSection then holds a single empty name and HasSections is false.
    for (const std::string& text : {std::string(), std::string("xap-hbeat\n{\nv=12\nhop=1\nuid=FF000200\n"
                                                               "class=xap-hbeat.alive\nsource=a.b.c\n}\n")}) {
        XapMessage m = Parsed(text);
        EXPECT_EQ(m.MsgClass(), "Unknown");
        EXPECT_EQ(m.MsgSource(), "Unknown");
        EXPECT_EQ(m.MsgTarget(), "Unknown");
        EXPECT_EQ(m.MsgUID(), "Unknown");
        EXPECT_EQ(m.MsgSection(), std::vector<std::string>{""});
        EXPECT_FALSE(m.HasSections());
    }
}

// The header word is matched ignoring case and may sit anywhere in the first line, with other text
// around it.
TEST(XapMessage, CapitalHeaderWordWithABlankIsParsed) {
    XapMessage m = Parsed("XAP-HEADER \n{\nclass=c\n}\nb\n{\nx=1\n}\n");
    EXPECT_EQ(m.MsgClass(), "c");
    EXPECT_EQ(m.GetItem("b", "x"), "1");
    // The word may stand anywhere in line 0.
    EXPECT_EQ(Parsed("  my xap-header line\n{\nclass=d\n}\n").MsgClass(), "d");
}

TEST(XapMessage, MissingTargetReadsUnknownAndMatchesUnknown) {
    XapMessage m = Parsed("xap-header\n{\nclass=c\nsource=a.b.c\n}\nb\n{\n}\n");
    EXPECT_EQ(m.MsgTarget(), "Unknown");
    // A missing target reads as the literal "Unknown", and comparing against that literal
    // succeeds.
    EXPECT_TRUE(m.CompareTarget("Unknown"));
}

// Header values are trimmed. Body values and the raw collection lines keep their blanks, yet the
// item is still found under the trimmed name "text".
TEST(XapMessage, HeaderValuesAreTrimmedBodyValuesAreNot) {
    XapMessage m =
        Parsed("xap-header\n{\n class = xAPBSC.cmd  \nv=12\nhop=1\n}\nblock\n{\n  Text = a=b \n}\n");
    EXPECT_EQ(m.MsgClass(), "xAPBSC.cmd");
    EXPECT_EQ(m.GetItem("block", "text"), " a=b ");
    EXPECT_EQ(m.msgCollection(0), std::vector<std::string>{"  Text = a=b "});
}

// With CR LF endings no line is exactly "}", so no body block closes. Header values keep their
// trailing CR, and lookups under either block name fail.
TEST(XapMessage, CrLfTextHasNoBodyBlocksAndKeepsCr) {
    XapMessage m = Parsed("xap-header\r\n{\r\nclass=c\r\nsource=a.b.c\r\n}\r\nb\r\n{\r\nstate=on\r\n}\r\n");
    EXPECT_EQ(m.MsgClass(), "c\r");
    EXPECT_EQ(m.MsgSource(), "a.b.c\r");
    EXPECT_EQ(m.GetItem("b", "state"), "Unknown");
    EXPECT_EQ(m.GetItem("b\r", "state"), "Unknown");
    EXPECT_FALSE(m.HasSections());
}

TEST(XapMessage, WithoutFinalLineFeedTheLastRealBlockIsKept) {
    // Some senders end every message with its last "}" and no line feed.
    XapMessage m = Parsed("xap-header\n{\nclass=c\n}\none\n{\na=1\n}\ntwo\n{\nb=2\n}");
    EXPECT_EQ(m.MsgSection(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(m.GetItem("two", "b"), "2");
    EXPECT_EQ(m.msgCollection(1), std::vector<std::string>{"b=2"});
    EXPECT_EQ(m.SectionCount(), 3);  // with the trailing empty-named block, as with a final line feed
}

// Each text is parsed once as given and once with "\n" appended; every getter must agree between
// the two.
TEST(XapMessage, ATextWithoutFinalLineFeedReadsAsTheSameTextWithOne) {
    const std::string header = "xap-header\n{\nclass=c\nsource=a.b.c\n}\n";
    const std::string crlf = "xap-header\r\n{\r\nclass=c\r\n}\r\nb\r\n{\r\nx=1\r\n}";
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"blocks", header + "one\n{\na=1\n}\ntwo\n{\nb=2\n}"},
        {"a header alone", "xap-header\n{\nclass=c\n}"},
        {"an empty last block", header + "one\n{\na=1\n}\ntwo\n{\n}"},
        {"a repeated last block name", header + "one\n{\na=1\n}\nONE\n{\nb=2\n}"},
        {"a block name after the last \"}\"", header + "one\n{\na=1\n}\nname"},
        {"an item line last", header + "one\n{\na=1"},
        // CR LF lines have no "}" line but a bare "}" at the end.
        {"CR LF lines ending in a bare \"}\"", crlf},
        {"CR LF lines ending in \"}\" CR", crlf + "\r"},
        // "}" with anything after it on its line is no block end, with or without the line feed.
        {"a NUL after the last \"}\"", header + "one\n{\na=1\n}\ntwo\n{\nb=2\n}" + std::string(1, '\0')},
        {"blanks after the last \"}\"", header + "one\n{\na=1\n}\ntwo\n{\nb=2\n}  "},
    };
    for (const auto& [what, text] : texts) {
        SCOPED_TRACE(what);
        const XapMessage without = Parsed(text), with = Parsed(text + "\n");
        EXPECT_EQ(without.MsgClass(), with.MsgClass());
        EXPECT_EQ(without.MsgSource(), with.MsgSource());
        EXPECT_EQ(without.MsgSection(), with.MsgSection());
        EXPECT_EQ(without.HasSections(), with.HasSections());
        ASSERT_EQ(without.SectionCount(), with.SectionCount());
        for (int i = 0; i < with.SectionCount(); ++i)
            EXPECT_EQ(without.msgCollection(i), with.msgCollection(i));
        for (const char* block : {"one", "two", "b"})
            EXPECT_EQ(without.GetItem(block, "b"), with.GetItem(block, "b"));
    }
}

// The second block named "block" is kept in order but cannot be found by name. The repeated item
// STATE=off is dropped from the first block's list.
TEST(XapMessage, FirstOccurrenceOfABlockOrItemNameWins) {
    XapMessage m = Parsed(
        "xap-header\n{\nclass=c\n}\nBlock\n{\nstate=on\nSTATE=off\nlevel=1\n}\nblock\n{\nstate=x\nother=y\n}"
        "\n");
    EXPECT_EQ(m.GetItem("block", "state"), "on");
    EXPECT_EQ(m.GetItem("block", "other"), "Unknown");  // the later block cannot be found by name
    EXPECT_EQ(m.msgCollection(0), (std::vector<std::string>{"state=on", "level=1"}));
    EXPECT_EQ(m.msgCollection(1), (std::vector<std::string>{"state=x", "other=y"}));
    EXPECT_EQ(m.MsgSection(), std::vector<std::string>{"block"});
}

// Each case parses with a Log that writes to a temporary error file and counts xAP broadcasts. A
// message with faults writes exactly one CR LF line starting with the prefix, which names every
// repeat or counts them ("3 repeated names"). A 300-character name is shown as its first 40
// characters followed by "...".
TEST(XapMessage, FaultsGoToTheErrorLogAsOneLineAMessage) {
    const std::string header = "xap-header\n{\nclass=c\nsource=a.b.c\n}\n";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> described;  // empty: no error-log line at all
    };
    const std::string tooLongName(300, 'n');
    const std::vector<Case> cases = {
        {"a clean message", header + "b\n{\nx=1\n}\n", {}},
        {"text after the last line feed is a block name", header + "b\n{\nx=1\n}\nname", {}},
        {"CR LF lines have no \"}\" line", "xap-header\r\n{\r\nclass=c\r\n}\r\nb\r\n{\r\n}\r\n", {}},
        {"a repeated block",
         header + "Block\n{\na=1\n}\nBLOCK\n{\nb=2\n}\n",
         {"This key is already associated with an element of this collection: block \"BLOCK\" repeats an "
          "earlier "
          "name"}},
        {"a repeated item", header + "b\n{\nstate=on\n STATE =off\n}\n", {"item \"STATE\" of block \"b\""}},
        {"no line feed after the last \"}\" is no fault", header + "one\n{\na=1\n}\ntwo\n{\nb=2\n}", {}},
        {"every repeat in one line, with no line feed at the end",
         header + "b\n{\nx=1\nx=2\nx=3\n}\nB\n{\n}",
         {"item \"x\" of block \"b\" repeats an earlier name (3 repeated names)\r\n"}},
        {"a long name is cut short",
         header + "b\n{\n" + tooLongName + "=1\n" + tooLongName + "=2\n}\n",
         {"item \"" + std::string(40, 'n') + "...\" of block"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        Log log;
        log.SetStderrCopy(false);
        log.SetErrorLogFile((dir.path() / "errors.txt").string());
        int broadcasts = 0;
        log.SetXapSink([&](const std::string&) { ++broadcasts; });
        Parsed(c.text, &log);
        EXPECT_EQ(broadcasts, 0);  // received traffic never makes xAP traffic
        const std::string written = dir.Read("errors.txt");
        if (c.described.empty()) {
            EXPECT_EQ(written, "");
            continue;
        }
        // The first CR LF being the last two bytes means the file holds exactly one line.
        ASSERT_EQ(written.find("\r\n"), written.size() - 2) << written;  // exactly one line
        EXPECT_EQ(written.rfind("xaptvxZonvelNet From XAP 0 ", 0), 0u) << written;
        for (const std::string& part : c.described)
            EXPECT_NE(written.find(part), std::string::npos) << written;
    }
}

// 500 items, then upper-case repeats of every seventh one. The repeats are dropped, so the list
// stays at 500 and each lookup returns the first value.
TEST(XapMessage, ManyItemsInOneBlockAllFoundAndRepeatsDropped) {
    std::string text = "xap-header\n{\nclass=c\n}\nbig\n{\n";
    for (int i = 0; i < 500; ++i) text += "item" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    for (int i = 0; i < 500; i += 7) text += "ITEM" + std::to_string(i) + "=again\n";
    text += "}\n";
    XapMessage m = Parsed(text);
    EXPECT_EQ(m.msgCollection(0).size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(m.GetItem("big", "Item" + std::to_string(i)), std::to_string(i));
}

TEST(XapMessage, NamesMatchIgnoringTheCaseOfAsciiLettersOnly) {
    // Names of every length around the word sizes; bytes that differ from a letter by the case bit
    // ("@" and "`", "[" and "{", 0xC1 and 0xE1) must not match.
    for (std::size_t n = 1; n <= 20; ++n) {
        std::string name;
        for (std::size_t i = 0; i < n; ++i) name += static_cast<char>('a' + i % 26);
        std::string upper = name;
        // Subtracting 32 turns each letter 'a' to 't' into its capital.
        for (char& c : upper) c = static_cast<char>(c - 32);
        const XapMessage m = Parsed("xap-header\n{\nclass=c\n}\n" + name + "\n{\n" + name + "=v\n}\n");
        EXPECT_EQ(m.GetItem(upper, upper), "v") << n;
        for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {  // a difference anywhere is seen
            std::string other = upper;
            // "!" at the start, middle and end shows a mismatch is caught at any position.
            other[at] = '!';
            EXPECT_EQ(m.GetItem(name, other), "Unknown") << n << " " << other;
        }
    }
    for (const std::string tail : {"", "-a-longer-name"}) {  // the short and the word-at-a-time compare
        const XapMessage m = Parsed("xap-header\n{\nclass=c\n}\nb\n{\nk@[\xc1" + tail + "=v\n}\n");
        EXPECT_EQ(m.GetItem("B", "K@[\xc1" + tail), "v");
        for (const char* other : {"k`[\xc1", "k@{\xc1", "k@[\xe1"})
            EXPECT_EQ(m.GetItem("b", other + tail), "Unknown") << other << tail;
    }
}

// The line after a block's "}" is taken as the next block name even if it holds "=".
TEST(XapMessage, NameLineIsConsumedAndBlockBraceSkipped) {
    // A block name that holds "=" is still a name; the "{" line has no "=".
    XapMessage m = Parsed("xap-header\n{\nclass=c\n}\na=b\n{\nx=1\n}\n");
    EXPECT_EQ(m.MsgSection(), std::vector<std::string>{"a=b"});
    EXPECT_EQ(m.GetItem("A=B", "x"), "1");
}

// The stored item name is trimmed but the query is not, so " state" finds nothing.
TEST(XapMessage, ItemNamesLookedUpUntrimmed) {
    XapMessage m = Parsed("xap-header\n{\nclass=c\n}\nb\n{\n state =on\n}\n");
    EXPECT_EQ(m.GetItem("b", "state"), "on");
    EXPECT_EQ(m.GetItem("b", " state"), "Unknown");
}

// A second FromXap adds its blocks to the first message's blocks, and its header replaces the
// class.
TEST(XapMessage, SecondFromXapAddsToTheFirst) {
    XapMessage m;
    m.FromXap("xap-header\n{\nclass=c\n}\none\n{\na=1\n}\n");
    m.FromXap("xap-header\n{\nclass=d\n}\ntwo\n{\nb=2\n}\n");
    EXPECT_EQ(m.MsgClass(), "d");
    EXPECT_EQ(m.GetItem("one", "a"), "1");
    EXPECT_EQ(m.GetItem("two", "b"), "2");
    XapMessage copy = m;  // offsets into one buffer survive a copy
    EXPECT_EQ(copy.GetItem("two", "b"), "2");
}

// Each message is parsed from a local string that is then overwritten. It is copied and moved
// before leaving scope, and both results must still read their values afterwards.
TEST(XapMessage, CopiesAndMovesKeepTheirOwnText) {
    // A short message lives in the object's own buffers, a long one on the heap; both must survive
    // the source text and the original object.
    std::string big = "xap-header\n{\nclass=big\nsource=a.b.c\n}\n";
    for (int b = 0; b < 6; ++b) {
        big += "block" + std::to_string(b) + "\n{\n";
        for (int i = 0; i < 30; ++i)
            big += "item" + std::to_string(i) + "=value " + std::to_string(b * 100 + i) + "\n";
        big += "}\n";
    }
    for (const std::string& original : {std::string(kBscCommand), big}) {
        // The six-block text is well over 1000 characters, while kBscCommand is shorter.
        const bool isBig = original.size() > 1000;
        std::optional<XapMessage> copy, moved;
        {
            std::string text = original;
            XapMessage m;
            m.FromXap(text);
            text.assign(text.size(), 'x');  // the message keeps its own copy of the text
            copy.emplace(m);
            XapMessage temporary(m);
            moved.emplace(std::move(temporary));
        }
        for (const XapMessage* m : {&*copy, &*moved}) {
            if (isBig) {
                EXPECT_EQ(m->MsgClass(), "big");
                EXPECT_EQ(m->GetItem("BLOCK5", "item29"), "value 529");
                EXPECT_EQ(m->msgCollection(2).size(), 30u);
            } else {
                EXPECT_EQ(m->MsgTarget(), "tvx.ZonvelNet.HOST:garden.ZonvelNet___01_V03.ZonvelNet");
                EXPECT_EQ(m->GetItem("output.state.1", "state"), "on");
            }
        }
    }
}

// MakeItemList joins each name and value with SOH and the pairs with NUL, giving 8 + 1 + 18 = 27
// bytes. Explicit lengths are passed because the embedded NULs would otherwise end the literals.
// ParseItemList drops an entry with no SOH ("noSoh") and splits only at the first SOH, so "a" gets
// "b\x01c"; an empty list gives no items.
TEST(ItemList, MakesAndSplitsNulSohLists) {
    const std::string list = MakeItemList({{"state", "ON"}, {"DisplayText", "Zone 1"}});
    EXPECT_EQ(list, std::string("state\x01ON\0DisplayText\x01Zone 1", 27));
    auto items = ParseItemList(list + std::string("\0noSoh\0a\x01"
                                                  "b\x01"
                                                  "c",
                                                  12));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].second, "Zone 1");
    EXPECT_EQ(items[2].first, "a");
    EXPECT_EQ(items[2].second,
              "b\x01"
              "c");
    EXPECT_TRUE(ParseItemList("").empty());
}

}  // namespace zn
