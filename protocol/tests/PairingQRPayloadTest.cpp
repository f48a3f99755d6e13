/*
 * Checks the pairing link that a QR code carries: building it from a host, an invite id, a 32-byte
 * secret and a host id, and parsing it back into an equal payload. Parsing is tested in stages,
 * first the URI form with its scheme and version, then the presence of the four items, then their
 * contents. The constructor applies its own checks in a different order, which has a separate
 * test. The last test makes sure that printing a payload does not reveal the secret.
 */
#include "protocol/PairingQRPayload.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

#include "protocol/Base64URL.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using testing::thrownCase;
using testing::thrownError;

const std::string kInvite = "00112233445566778899aabbccddeeff";
const std::string kHost = "ffeeddccbbaa99887766554433221100";
// Unpadded base64url: 32 bytes are 256 bits, which need 43 characters of 6 bits, with 2 bits left
// over. The tests of bad secrets rely on this length of 43.
const std::string kSecretText = "AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3";  // bytes 0...31

// Byte n has the value n, which matches kSecretText. A byte lost or moved therefore shows up in a
// comparison.
std::vector<std::uint8_t> secret() {
    std::vector<std::uint8_t> bytes(32);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// Joined from the strings above when the globals are initialised, so those must stay defined
// before it. The items stand in the order s, i, k, h that uriString writes.
const std::string kLink =
    "kxpair:v1?s=signal.example.com&i=" + kInvite + "&k=" + kSecretText + "&h=" + kHost;

// kLink's query in another form: "kxpair:v1?" followed by the given items.
std::string link(const std::string& items) {
    return "kxpair:v1?" + items;
}

// Gives the name of the error case, or "<no error>" if parsing succeeds, so a link accepted by
// mistake fails the comparison instead of passing unnoticed.
std::string parseError(const std::string& text) {
    return thrownCase<PairingQRPayload::Error>([&] { PairingQRPayload::parse(text); });
}

TEST(PairingQRPayload, BuildsTheLinkAndParsesItBack) {
    const PairingQRPayload payload("signal.example.com", kInvite, secret(), kHost);
    EXPECT_EQ(payload.uriString(), kLink);
    EXPECT_EQ(PairingQRPayload::parse(kLink), payload);
    EXPECT_EQ(PairingQRPayload::parse(kLink).secretKey()[31], 31);
    // A secret whose text uses the two URL-safe letters.
    const PairingQRPayload urlSafe("h", kInvite, std::vector<std::uint8_t>(32, 0xFB), kHost);
    // Three bytes 0xFB split into the 6-bit values 62, 63, 47 and 59, which base64url writes as
    // "-_v7". Plain base64 would give "+/v7".
    EXPECT_NE(urlSafe.uriString().find("&k=-_v7-_v7"), std::string::npos);
    EXPECT_EQ(PairingQRPayload::parse(urlSafe.uriString()), urlSafe);

    // Any server host text survives: it is percent-encoded on the way out.
    for (const char* host : {"127.0.0.1", "[::1]", "a b&c=d#e?f%g/h", "h\xC3\xB6st", "~x_y-z."}) {
        const PairingQRPayload p(host, kInvite, secret(), kHost);
        const std::string text = p.uriString();
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(PairingQRPayload::parse(text), p) << text;
    }
    // The prefix "kxpair:v1?s=" takes 12 characters and "%5B%3A%3A1" takes 10, so 22 characters
    // end just before the escaped closing bracket. Brackets and colons are escaped too.
    EXPECT_EQ(PairingQRPayload("[::1]", kInvite, secret(), kHost).uriString().substr(0, 22),
              "kxpair:v1?s=%5B%3A%3A1");
}

TEST(PairingQRPayload, AcceptsOtherOrdersExtraItemsFragmentsAndEscapes) {
    const PairingQRPayload expected("signal.example.com", kInvite, secret(), kHost);
    // These cover shuffled items, an unknown x, a fragment that is cut off, and an item without a
    // value. Escapes are decoded in names as well as values: "%69" is "i" and "%2E" is a dot.
    const std::string items[] = {
        "h=" + kHost + "&k=" + kSecretText + "&x=1&i=" + kInvite + "&s=signal.example.com",
        "s=signal.example.com&i=" + kInvite + "&k=" + kSecretText + "&h=" + kHost + "#frag?/",
        "s=signal%2Eexample.com&%69=" + kInvite + "&k=" + kSecretText + "&h=" + kHost + "&flag",
        // The first value of a repeated name counts.
        "s=signal.example.com&i=" + kInvite + "&k=" + kSecretText + "&h=" + kHost + "&s=other",
    };
    for (const auto& i : items) EXPECT_EQ(PairingQRPayload::parse(link(i)), expected) << i;
}

TEST(PairingQRPayload, RejectsOtherSchemesVersionsAndNonURIs) {
    // Starts at the question mark and is valid by itself, so in the texts that use it only the
    // part in front can cause the error.
    const std::string query = kLink.substr(kLink.find('?'));
    const std::string texts[] = {
        "kxpair://v1" + query,  // the version would be the host part
        "kxpair:/v1" + query,  "kxpair:v1/" + query,
        "kxpair:v2" + query,   "kxpair:V1" + query,
        "kxpair:" + query,     "kxpairs:v1" + query,
        "KXPAIR:v1" + query,   "https://example.com/v1" + query,
        "v1" + query,          std::string(),
        "kxpair:v1?s=a b&i=x",  // a space is not a URI character
        "kxpair:v1?s=%zz",     "kxpair:v1?s=%4",
        "kxpair:v1?s=x#a#b",   "kxpair:v1?s=\xC3\xB6",
        "1kxpair:v1" + query,
    };
    // Broken URI syntax shares this error with a wrong scheme or version, and it is found before
    // the items are looked at: "kxpair:v1?s=%zz" also lacks i, k and h, but that is not what gets
    // reported. Scheme and version are case-sensitive.
    for (const auto& text : texts) EXPECT_EQ(parseError(text), "invalidSchemeOrVersion") << text;
}

// When several items are missing, the first one in this order is named, whatever their order in
// the link.
TEST(PairingQRPayload, ReportsMissingItemsInTheOrderSIKH) {
    const auto missing = [](const std::string& text) {
        const auto e = thrownError<PairingQRPayload::Error>([&] { PairingQRPayload::parse(text); });
        // No error and a different error both end up as "<other>", which equals no item name and
        // so fails the comparison.
        if (!e || !e->as<pairingqr::MissingParameter>()) return std::string("<other>");
        return e->as<pairingqr::MissingParameter>()->item;
    };
    EXPECT_EQ(missing("kxpair:v1"), "s");
    EXPECT_EQ(missing("kxpair:v1?"), "s");
    // An empty s counts as missing, as does a name without an equals sign. The next test shows
    // that an empty k or i is present but invalid.
    EXPECT_EQ(missing(link("s=&i=" + kInvite)), "s");
    EXPECT_EQ(missing(link("s&i=" + kInvite)), "s");
    EXPECT_EQ(missing(link("S=x&i=" + kInvite)), "s");
    EXPECT_EQ(missing(link("s=x")), "i");
    EXPECT_EQ(missing(link("s=x&i=" + kInvite + "&h=" + kHost)), "k");
    EXPECT_EQ(missing(link("s=x&i=" + kInvite + "&k=" + kSecretText)), "h");
    EXPECT_EQ(missing(link("s=x&i=" + kInvite + "&k=" + kSecretText + "&h")), "h");
    EXPECT_STREQ(
        thrownError<PairingQRPayload::Error>([] { PairingQRPayload::parse("kxpair:v1"); })->what(),
        R"(PairingQRPayload.Error.missingParameter(item: "s"))");
}

// Bad items are reported in the order secret, invite id, host id, as the last two rows show by
// breaking several at once.
TEST(PairingQRPayload, ChecksTheSecretBeforeTheIds) {
    const auto withItems = [](const std::string& i, const std::string& k, const std::string& h) {
        return parseError(link("s=x&i=" + i + "&k=" + k + "&h=" + h));
    };
    const std::string upperInvite = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        std::string i, k, h;
        const char* error;
    } cases[] = {
        {kInvite, kSecretText + "=", kHost, "invalidSecret"},
        {kInvite, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh+", kHost, "invalidSecret"},
        {kInvite, "AADRDvTPSkaNILaOPK3HTcUVQuSGFHEUBEofHlgfP/0", kHost, "invalidSecret"},
        {kInvite, kSecretText.substr(0, 41), kHost, "invalidSecret"},
        {kInvite, kSecretText.substr(0, 42), kHost, "invalidSecret"},
        {kInvite, kSecretText + "A", kHost, "invalidSecret"},
        {kInvite, "", kHost, "invalidSecret"},
        {upperInvite, kSecretText, kHost, "invalidInviteId"},
        {"", kSecretText, kHost, "invalidInviteId"},
        {kInvite, kSecretText, kHost.substr(0, 31), "invalidHostId"},
        {kInvite, kSecretText, kHost + "0", "invalidHostId"},
        {upperInvite, "bad", "short", "invalidSecret"},
        {"nothex", kSecretText, "short", "invalidInviteId"},
    };
    for (const auto& c : cases) EXPECT_EQ(withItems(c.i, c.k, c.h), c.error) << c.i << " " << c.k;
}

// Each call repairs one more argument than the one before, so the error moves on to the next
// check. Unlike parsing, the secret comes last here, and only its length matters: 31 and 33 bytes
// fail, 32 zero bytes pass.
TEST(PairingQRPayload, ConstructorChecksHostThenIdsThenSecret) {
    const auto build = [](std::string s, std::string i, std::size_t secretBytes, std::string h) {
        return thrownCase<PairingQRPayload::Error>(
            [&] { PairingQRPayload(s, i, std::vector<std::uint8_t>(secretBytes), h); });
    };
    EXPECT_EQ(build("", "bad", 1, "bad"), "missingParameter");
    EXPECT_EQ(build("x", "bad", 1, "bad"), "invalidInviteId");
    EXPECT_EQ(build("x", kInvite, 1, "bad"), "invalidHostId");
    EXPECT_EQ(build("x", kInvite, 31, kHost), "invalidSecret");
    EXPECT_EQ(build("x", kInvite, 33, kHost), "invalidSecret");
    EXPECT_EQ(build("x", kInvite, 32, kHost), "<no error>");
}

// The secret is searched for as its full base64url text, as its repeating group "-_v7" to catch a
// shortened copy, and as a raw byte. The invite id may appear in the output.
TEST(PairingQRPayload, DescriptionLeavesTheSecretOut) {
    const std::vector<std::uint8_t> key(32, 0xFB);
    const PairingQRPayload payload("signal.example.com", kInvite, key, kHost);
    std::ostringstream out;
    out << payload;
    const std::string text = out.str();
    EXPECT_NE(text.find(kInvite), std::string::npos);
    EXPECT_NE(text.find("<redacted>"), std::string::npos);
    EXPECT_EQ(text.find(Base64URL::encode(key)), std::string::npos) << text;
    EXPECT_EQ(text.find("-_v7"), std::string::npos) << text;
    EXPECT_EQ(text.find('\xFB'), std::string::npos) << text;
}

}  // namespace
}  // namespace kx
