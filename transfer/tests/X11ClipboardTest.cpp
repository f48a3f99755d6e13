#include "transfer/X11Clipboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>

#include "testsupport/PrivateXServer.hpp"
#include "transfer/tests/X11TestClients.hpp"

namespace kx {
namespace {

using testing::FakeOwner;
using testing::TestRequestor;

std::string largeText(std::size_t size) {
    const std::string unit =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe2\x9c\x93 ";
    std::string text;
    while (text.size() + unit.size() <= size) text += unit;
    return text + std::string(size - text.size(), 'x');
}

TEST(X11Clipboard, OurOwnerServesUtf8ToARequestor) {
    X11Clipboard clip;
    TestRequestor requestor;
    const std::string text =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe4\xbd\xa0\xe5\xa5\xbd";
    clip.writeText(text);

    const auto listed = requestor.convert(requestor.targets);
    ASSERT_TRUE(listed);
    const auto atoms = requestor.atomsOf(*listed);
    EXPECT_NE(std::find(atoms.begin(), atoms.end(), requestor.utf8), atoms.end());

    const auto reply = requestor.convert(requestor.utf8);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, requestor.utf8);
    EXPECT_EQ(reply->bytes, text);
    EXPECT_FALSE(requestor.convert(XA_PIXMAP)) << "only text is offered";

    // Larger than one chunk: served through INCR.
    const std::string large = largeText(1024 * 1024);
    clip.writeText(large);
    const auto incremental = requestor.convert(requestor.utf8);
    ASSERT_TRUE(incremental);
    EXPECT_TRUE(incremental->bytes == large);
    EXPECT_TRUE(clip.readText() == large) << "our own text without a round trip";
}

TEST(X11Clipboard, ARequestorThatLeavesMidwayDoesNotStopTheOwner) {
    X11Clipboard clip;
    const std::string large = largeText(512 * 1024);
    clip.writeText(large);
    {
        TestRequestor leaving;
        XConvertSelection(leaving.display, leaving.clipboard, leaving.utf8, leaving.property,
                          leaving.window, CurrentTime);
        XFlush(leaving.display);
        XEvent event;
        while (leaving.next(event, 5000) && event.type != SelectionNotify) {
        }
        // Taking the INCR announcement starts the chunks; then the window goes away.
        (void)leaving.take(leaving.window, leaving.property);
        XSync(leaving.display, False);
    }
    TestRequestor next;
    const auto reply = next.convert(next.utf8);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes.size(), large.size());
    EXPECT_TRUE(reply->bytes == large) << "the new requestor got another transfer's bytes";
}

TEST(X11Clipboard, OurReaderTakesALargeTextThroughIncr) {
    X11Clipboard clip;
    const std::string large = largeText(1024 * 1024);
    clip.writeText("replaced by the fake owner");
    FakeOwner owner(large, false);
    const auto read = clip.readText();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), large.size());
    EXPECT_TRUE(*read == large);
    EXPECT_EQ(owner.requestsSeen(), 1);
}

TEST(X11Clipboard, TwoClientsShareOneClipboard) {
    X11Clipboard a;
    X11Clipboard b;
    a.writeText("from a");
    EXPECT_EQ(b.readText(), "from a");
    b.writeText("from b");
    EXPECT_EQ(a.readText(), "from b");
    EXPECT_EQ(b.readText(), "from b");
}

// Reads from two threads at once: the second waits for the first, then starts at once.
TEST(X11Clipboard, ReadsQueuedBehindALongReadAreServedAfterIt) {
    X11Clipboard a;
    const std::string large = largeText(1024 * 1024);
    a.writeText(large);
    std::optional<X11Clipboard> b;
    b.emplace();
    auto read = [&] { return b->readText(); };
    auto first = std::async(std::launch::async, read);
    auto second = std::async(std::launch::async, read);
    const bool answered = first.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                          second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    b.reset();  // answers what is still waiting
    EXPECT_TRUE(answered) << "a queued read was left waiting";
    EXPECT_TRUE(first.get() == large);
    EXPECT_TRUE(second.get() == large);
}

TEST(X11Clipboard, ASilentOwnerIsGivenUpAfterTheReplyTimeOut) {
    X11Clipboard clip;
    {
        FakeOwner silent("never sent", true);
        EXPECT_EQ(clip.readText(), std::nullopt);
        EXPECT_EQ(silent.requestsSeen(), 1);
    }
    // The owner went away with its window: nobody owns the clipboard.
    EXPECT_EQ(clip.readText(), std::nullopt);
    clip.writeText("after");
    EXPECT_EQ(clip.readText(), "after");
}

// The server going away leaves the process running: the clipboard then reads none and drops
// writes, and closes without waiting.
TEST(X11Clipboard, ALostServerEndsTheClipboardQuietly) {
    testing::PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    X11Clipboard::Options options;
    options.displayName = server.display();
    X11Clipboard clip(options);
    clip.writeText("before");
    EXPECT_EQ(clip.readText(), "before");
    server.stop();
    EXPECT_EQ(clip.readText(), std::nullopt);
    clip.writeText("after");
    EXPECT_EQ(clip.readText(), std::nullopt);
}

TEST(X11Clipboard, AMissingDisplayIsATypedError) {
    X11Clipboard::Options options;
    options.displayName = ":4711";
    try {
        X11Clipboard clip(options);
        FAIL() << "opened a display that does not exist";
    } catch (const ClipboardError& e) {
        EXPECT_TRUE(e.is<clipboard::SystemClipboardUnavailable>());
    }
}

}  // namespace
}  // namespace kx
