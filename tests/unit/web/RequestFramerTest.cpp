// RequestFramer: when the blocks of one connection hold a whole request, what that request is, and
// which requests are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/RequestFramer.h"

namespace zn {
namespace {

using State = RequestFramer::State;

const std::string kPost =
    "POST /status HTTP/1.1\r\nHost: h\r\nContent-Length: 30\r\n\r\nUpdateButton=Save&Used1=on&x=1";

// Feeds the blocks in order; returns the state after each one.
std::vector<State> Feed(RequestFramer& f, const std::vector<std::string>& blocks) {
    std::vector<State> states;
    // Add returns the framer's state after each block, so collecting every result lets a test
    // check the whole sequence of states and not just the last one.
    for (const std::string& b : blocks) states.push_back(f.Add(b));
    return states;
}

TEST(RequestFramer, ARequestCutAnywhereIsWholeOnlyWithItsLastByte) {
    // Every cut of a POST (header and body) and of a GET: incomplete after the first part, the exact
    // request after the second.
    const std::string get = "GET /help HTTP/1.1\r\nHost: h\r\n\r\n";
    for (const std::string& request : {kPost, get}) {
        // Cuts run from 1 to size minus 1, so both parts are never empty. Across all of them the
        // split falls inside the request line, inside the header, inside the empty line's CR LF
        // and inside the POST body.
        for (std::size_t cut = 1; cut < request.size(); ++cut) {
            RequestFramer f;
            EXPECT_EQ(Feed(f, {request.substr(0, cut), request.substr(cut)}),
                      (std::vector<State>{State::Incomplete, State::Complete}))
                << cut << " of " << request;
            // Take must give the request exactly, with nothing lost or added at either split
            // point.
            EXPECT_EQ(f.Take(), request) << cut;
        }
    }
    // One byte at a time.
    RequestFramer f;
    // The loop stops one byte short, so every prefix of kPost must stay Incomplete. Only the final
    // byte, the last of the 30-byte body, completes it.
    for (std::size_t n = 0; n + 1 < kPost.size(); ++n)
        ASSERT_EQ(f.Add(kPost.substr(n, 1)), State::Incomplete) << n;
    EXPECT_EQ(f.Add(kPost.substr(kPost.size() - 1)), State::Complete);
    EXPECT_EQ(f.Take(), kPost);
}

TEST(RequestFramer, WhatMakesARequestWhole) {
    struct Case {
        const char* what;
        std::vector<std::string> blocks;
        State state;
        std::string request;  // what Take gives when Complete
    } cases[] = {
        {"bare LF line ends", {"GET /help HTTP/1.0\n\n"}, State::Complete, "GET /help HTTP/1.0\n\n"},
        {"LF then CR LF", {"GET /help HTTP/1.0\n\r\n"}, State::Complete, "GET /help HTTP/1.0\n\r\n"},
        {"one line end only", {"GET /help HTTP/1.0\r\n"}, State::Incomplete, ""},
        {"empty line cut after its CR",
         {"GET / HTTP/1.1\r\n", "\r", "\n"},
         State::Complete,
         "GET / HTTP/1.1\r\n\r\n"},
        {"a blank is not an empty line", {"GET / HTTP/1.1\r\n \r\n"}, State::Incomplete, ""},
        {"body short of its length",
         {"POST /s HTTP/1.1\r\nContent-Length: 7\r\n\r\na=1"},
         State::Incomplete,
         ""},
        {"length name in any case, blanks and tabs around the value",
         {"POST /s HTTP/1.1\r\ncontent-LENGTH: \t3 \r\n\r\na=1"},
         State::Complete,
         "POST /s HTTP/1.1\r\ncontent-LENGTH: \t3 \r\n\r\na=1"},
        {"bytes after the body are not part of it",
         {"POST /s HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1GET /x HTTP/1.1\r\n\r\n", "more"},
         State::Complete,
         "POST /s HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1"},
        {"a zero length ends at the empty line",
         {"POST /s HTTP/1.1\r\nContent-Length: 0\r\n\r\nxyz"},
         State::Complete,
         "POST /s HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"the same length twice",
         {"POST /s HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx"},
         State::Complete,
         "POST /s HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx"},
        {"without a length, the body of the header's block is kept, later blocks are not",
         {"POST /s HTTP/1.0\r\n\r\na=1&b", "=2"},
         State::Complete,
         "POST /s HTTP/1.0\r\n\r\na=1&b"},
        {"a similar name is not the length",
         {"POST /s HTTP/1.1\r\nX-Content-Length: 9\r\n\r\n"},
         State::Complete,
         "POST /s HTTP/1.1\r\nX-Content-Length: 9\r\n\r\n"},
        {"chunked bodies are not read",
         {"POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na=1\r\n"},
         State::Unreadable,
         ""},
        {"length not a number", {"POST /s HTTP/1.1\r\nContent-Length: 7x\r\n\r\n"}, State::Unreadable, ""},
        {"negative length", {"POST /s HTTP/1.1\r\nContent-Length: -1\r\n\r\n"}, State::Unreadable, ""},
        {"empty length", {"POST /s HTTP/1.1\r\nContent-Length:\r\n\r\n"}, State::Unreadable, ""},
        {"two lengths that disagree",
         {"POST /s HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\na=12"},
         State::Unreadable,
         ""},
        {"a length beyond the limit is refused before its body comes",
         {"POST /s HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"},
         State::TooLarge,
         ""},
        {"a length of many digits",
         {"POST /s HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
         State::TooLarge,
         ""},
    };
    // Each case gets a fresh framer, so no state carries over from an earlier case.
    for (const Case& c : cases) {
        RequestFramer f;
        // Only the state after the last block is checked. Empty is just the starting value, since
        // every case has at least one block.
        State last = State::Empty;
        for (const std::string& b : c.blocks) last = f.Add(b);
        EXPECT_EQ(last, c.state) << c.what;
        // Take gives an empty string for every case that is not Complete.
        EXPECT_EQ(f.Take(), c.request) << c.what;
        // A refused request must also drop whatever it had gathered, so Size falls to 0.
        if (c.state == State::TooLarge || c.state == State::Unreadable) {
            EXPECT_EQ(f.Size(), 0u) << c.what;
        }
    }
}

TEST(RequestFramer, TheLimitCountsEveryByteGatheredAndDropsThemWhenPassed) {
    const std::string head = "GET /";
    // A request of exactly the limit is whole; one byte more is refused, whether it comes as one block
    // or many, with or without a Content-Length.
    for (const std::size_t extra : {0u, 1u}) {
        const std::string tail = " HTTP/1.1\r\n\r\n";
        // The head is 5 bytes and the tail is 13, so this builds 46 plus extra 'a's. That gives a
        // request of 64 bytes when extra is 0 and 65 when extra is 1.
        const std::string request = head + std::string(64 - head.size() - tail.size() + extra, 'a') + tail;
        // The constructor argument sets the byte limit. Framers built with no argument use the
        // default limit tested further down.
        RequestFramer whole(64);
        EXPECT_EQ(whole.Add(request), extra ? State::TooLarge : State::Complete) << extra;
        RequestFramer dribbled(64);
        State last = State::Empty;
        // Feeding one byte at a time shows the limit applies to the total gathered across blocks,
        // not to any single block.
        for (const char c : request) last = dribbled.Add(std::string(1, c));
        EXPECT_EQ(last, extra ? State::TooLarge : State::Complete) << extra;
    }
    // The header is 18 bytes of request line, 20 of Content-Length line and 2 of empty line, 40
    // bytes in all.
    const std::string post = "POST /s HTTP/1.1\r\nContent-Length: 30\r\n\r\n";  // 40 bytes of header
    RequestFramer f(64);
    EXPECT_EQ(f.Add(post), State::TooLarge);  // 40 + 30 > 64, known before the body comes

    // The real limit: an endless request line stops at 1 MB and keeps nothing.
    RequestFramer endless;
    // 64 KiB blocks reach the default limit without building one huge string.
    const std::string block(64 * 1024, 'a');
    State last = endless.Add(head);
    int blocks = 0;
    // The cap of 100 blocks stops the loop if the limit were never hit.
    while (last == State::Incomplete && blocks < 100) {
        last = endless.Add(block);
        ++blocks;
    }
    EXPECT_EQ(last, State::TooLarge);
    // After 15 blocks the framer holds 5 + 983040 = 983045 bytes, under 1048576. The 16th block
    // brings it to 1048581, which is over.
    EXPECT_EQ(blocks, 16);  // 5 + 16 * 65536 > 1048576
    EXPECT_EQ(endless.Size(), 0u);
    // Once refused, the framer keeps answering TooLarge and keeps holding nothing.
    EXPECT_EQ(endless.Add(block), State::TooLarge);  // and it stays refused
    EXPECT_EQ(endless.Size(), 0u);
}

TEST(RequestFramer, AWholeRequestTakesNothingMoreUntilCleared) {
    RequestFramer f;
    EXPECT_EQ(f.state(), State::Empty);
    // An empty block adds nothing, so the state stays Empty rather than becoming Incomplete.
    EXPECT_EQ(f.Add(""), State::Empty);
    EXPECT_EQ(f.Add("GET / HTTP/1.1\r\n\r\n"), State::Complete);
    // After Complete, further blocks are ignored, and the framer still holds only the first
    // request.
    EXPECT_EQ(f.Add("GET /other HTTP/1.1\r\n\r\n"), State::Complete);
    EXPECT_EQ(f.Take(), "GET / HTTP/1.1\r\n\r\n");
    // Take hands out the request once: the state stays Complete, but a second Take gives an empty
    // string.
    EXPECT_EQ(f.Add("x"), State::Complete);  // still the one request of this connection
    EXPECT_EQ(f.Take(), "");
    // Only Clear returns the framer to Empty, so it can frame the next request on the same object.
    f.Clear();
    EXPECT_EQ(f.state(), State::Empty);
    EXPECT_EQ(f.Add("GET /again HTTP/1.1\r\n\r\n"), State::Complete);
    EXPECT_EQ(f.Take(), "GET /again HTTP/1.1\r\n\r\n");
}

}  // namespace
}  // namespace zn
