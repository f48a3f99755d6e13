/*
 * Checks the stored form of the paired viewers, paired hosts, revoked ids and connection log,
 * which are written together as one JSON text. Encoding and decoding are tested as a pair, then
 * separately: the exact text written, what reading tolerates, and what makes it reject the whole
 * file. The remaining tests cover what the format and the records rest on: equality and hashing,
 * strict Base64, and UUID text.
 */
#include "KXSession/StorageBlob.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "KXSession/tests/StoreSamples.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using test::sampleEntry;
using test::sampleHost;
using test::sampleViewer;

// Fills all four collections, and gives optional fields both a value and no value across the
// records, so a round trip that loses or invents either one compares unequal.
StorageBlob fullBlob() {
    StorageBlob blob;
    blob.viewers = {sampleViewer("v1"), sampleViewer("v2", "Pad")};
    blob.viewers[1].lastConnectedAtMs = 1'735'000'200'000;
    blob.hosts = {sampleHost("h1")};
    blob.revokedIds = {"gone1", "gone2"};
    blob.logs = {sampleEntry(3), sampleEntry(2)};
    blob.logs[1].deviceId.reset();
    blob.logs[1].eventKind.reset();
    return blob;
}

TEST(StorageBlobTest, RoundTripsEveryFieldOfBothSides) {
    const StorageBlob blob = fullBlob();
    EXPECT_EQ(StorageBlob::decodeFile(blob.encodedFile()), blob);
}

TEST(StorageBlobTest, WritesTheStoredFormat) {
    StorageBlob blob;
    blob.hosts = {sampleHost("h1")};
    ConnectionLogEntry entry;
    // Given in lower case on purpose: the expected text below has it in upper case.
    entry.id = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    entry.timestampMs = 5;
    entry.summary = "paired";
    entry.eventKind = ConnectionLogEventKind::paired;
    blob.logs = {entry};
    blob.revokedIds = {"x"};

    // Keys come out in alphabetical order and empty lists are still written, as "viewers" shows.
    // The comparison is byte for byte, so any change to key names, order or escaping fails here.
    const std::string text = blob.encodedFile();
    // Compact, slashes escaped, padded standard Base64 ("BP/+" holds a "/"), enums as raw
    // strings, upper-case UUID, absent optionals left out.
    EXPECT_EQ(
        text,
        R"({"hosts":[{"access":"view","confirmEachTime":true,"deviceId":"h1","favorite":true,)"
        R"("lastKnownPermissions":{"audioDriver":"error","input":false,"screen":true},)"
        R"("lastKnownStatus":"paused","lastUsedAtMs":1735000100000,"model":"Mac14,3",)"
        R"("name":"Studio Mac","pairedAtMs":1735000000000,"publicKeyX963":"BP\/+",)"
        R"("serverURL":"wss:\/\/signal.example\/v1"}],)"
        R"("logs":[{"eventKind":"paired","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
        R"("summary":"paired","timestampMs":5}],"revokedIds":["x"],"viewers":[]})");
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(StorageBlobTest, ReadsNullOptionalsUnknownKeysAndDuplicateRevocations) {
    // An explicit null reads as an absent optional, unknown keys are skipped at both the record
    // and the top level, and the repeated "a" collapses because the ids are held in a set.
    const StorageBlob blob = StorageBlob::decodeFile(
        R"({"viewers":[{"deviceId":"v","name":"n","platform":"ipados","publicKeyX963":"AAE=",)"
        R"("access":"view","confirmEachTime":true,"pairedAtMs":7,"lastConnectedAtMs":null,)"
        R"("future":1}],"hosts":[],"revokedIds":["a","a","b"],"logs":[],"extra":{"k":[1]}})");
    ASSERT_EQ(blob.viewers.size(), 1u);
    EXPECT_EQ(blob.viewers[0].publicKeyX963.bytes, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_FALSE(blob.viewers[0].lastConnectedAtMs);
    EXPECT_EQ(blob.revokedIds, (std::set<std::string>{"a", "b"}));
    // The next write carries only the keys of the format.
    EXPECT_EQ(blob.encodedFile().find("future"), std::string::npos);
    EXPECT_EQ(blob.encodedFile().find("null"), std::string::npos);
}

TEST(StorageBlobTest, RejectsTheWholeFileForOneBadValue) {
    const std::string viewer =
        R"({"deviceId":"v","name":"n","platform":"ios","publicKeyX963":"AAE=","access":"view",)"
        R"("confirmEachTime":true,"pairedAtMs":7})";
    const std::string good =
        R"({"viewers":[)" + viewer + R"(],"hosts":[],"revokedIds":[],"logs":[]})";
    // Proves the base text is valid, so each rejection below comes from the one change made to it.
    ASSERT_NO_THROW(StorageBlob::decodeFile(good));

    // Swaps the first occurrence in a copy of the good text. The searched text must be present:
    // otherwise find returns npos and replace throws std::out_of_range.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The expected names tell the failures apart: a required key that is absent is keyNotFound, a
    // number of the wrong kind is typeMismatch, and broken JSON or a value of the right type with
    // unacceptable content is dataCorrupted.
    const struct {
        const char* label;
        std::string text;
        const char* expectedCase;
    } cases[] = {
        {"not JSON", "{\"viewers\":[", "dataCorrupted"},
        {"empty file", "", "dataCorrupted"},
        {"missing logs", R"({"viewers":[],"hosts":[],"revokedIds":[]})", "keyNotFound"},
        {"missing revokedIds", R"({"viewers":[],"hosts":[],"logs":[]})", "keyNotFound"},
        {"unknown access", replaced(R"("access":"view")", R"("access":"admin")"), "dataCorrupted"},
        {"URL-safe Base64", replaced("AAE=", "AA-_"), "dataCorrupted"},
        {"unpadded Base64", replaced("AAE=", "AAE"), "dataCorrupted"},
        {"missing name", replaced(R"("name":"n",)", ""), "keyNotFound"},
        {"fractional time", replaced(R"("pairedAtMs":7)", R"("pairedAtMs":7.5)"), "typeMismatch"},
        {"malformed UUID",
         R"({"viewers":[],"hosts":[],"revokedIds":[],"logs":[{"id":"E621E1F8C36C495A93FC0C247A3E6E5F",)"
         R"("timestampMs":1,"summary":"s"}]})",
         "dataCorrupted"},
        {"unknown end reason",
         R"({"viewers":[],"hosts":[],"revokedIds":[],"logs":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
         R"("timestampMs":1,"summary":"s","endReason":"bored"}]})",
         "dataCorrupted"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testing::thrownCase<DecodingError>([&] { StorageBlob::decodeFile(c.text); }),
                  c.expectedCase)
            << c.label;
}

TEST(StorageBlobTest, EqualRecordsHashAlikeAndEveryFieldCounts) {
    const PairedHostRecord host = sampleHost("h");
    PairedHostRecord other = host;
    EXPECT_EQ(std::hash<PairedHostRecord>{}(host), std::hash<PairedHostRecord>{}(other));
    // Changes one nested flag, so both equality and the hash must reach into the permissions and
    // not stop at the record's own fields.
    other.lastKnownPermissions.input = true;
    EXPECT_NE(host, other);
    EXPECT_NE(std::hash<PairedHostRecord>{}(host), std::hash<PairedHostRecord>{}(other));

    // The two "a" records are built separately but collapse into one, which needs both equal
    // hashes and equality by value.
    const std::unordered_set<PairedViewerRecord> viewers{sampleViewer("a"), sampleViewer("a"),
                                                         sampleViewer("b")};
    EXPECT_EQ(viewers.size(), 2u);
    const auto entry = sampleEntry(1);
    auto changed = entry;
    changed.endReason = SessionEndReason::busy;
    EXPECT_NE(std::hash<ConnectionLogEntry>{}(entry), std::hash<ConnectionLogEntry>{}(changed));
}

TEST(Base64DataTest, EncodesAndStrictlyDecodesStandardPaddedBase64) {
    const struct {
        std::vector<std::uint8_t> bytes;
        // 0xFF gives the six-bit groups 63 and 48, "/w", then two padding signs; 0xFB 0xFF gives
        // 62, 63 and 60, "+/8", then one. These rows cover both symbols that differ in the
        // URL-safe alphabet and every padding length.
        const char* text;
    } table[] = {{{}, ""}, {{0xFF}, "/w=="}, {{0xFB, 0xFF}, "+/8="}, {{'a', 'b', 'c'}, "YWJj"}};
    for (const auto& row : table) {
        EXPECT_EQ(Base64Data{row.bytes}.base64(), row.text);
        EXPECT_EQ(Base64Data::fromBase64(row.text), Base64Data{row.bytes}) << row.text;
    }
    // Wrong length, padding in the middle or at the front, surplus padding, URL-safe symbols and
    // line breaks are all refused. "Y===" fails because one symbol holds 6 bits, less than a byte.
    for (const char* bad : {"YWJ", "YW=j", "Y===", "YWJj=", "-_8=", "YW\nJj", "=YWJ"})
        EXPECT_FALSE(Base64Data::fromBase64(bad)) << bad;
}

TEST(UUIDTest, WritesUpperCaseAndReadsEitherCase) {
    const UUID id = UUID::random();
    const std::string text = id.uuidString();
    ASSERT_EQ(text.size(), 36u);
    // Index 14 is the first digit of the third group: 8 digits, a dash, 4 digits and a dash come
    // before it.
    EXPECT_EQ(text[14], '4');  // version 4
    EXPECT_EQ(UUID::parse(text), id);
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(UUID::parse(lower), id);
    EXPECT_NE(UUID::random(), id);
    // The braced text is exactly 36 characters long, so a check of the length alone would let it
    // through; the second entry is one digit short, and the third has "_" where a dash belongs.
    for (const char* bad :
         {"", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
          "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E}"})
        EXPECT_FALSE(UUID::parse(bad)) << bad;
}

}  // namespace
}  // namespace kx
