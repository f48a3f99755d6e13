/*
 * Checks the JSON form of a stored device key: the exact encoded text, the round trip for both
 * backends, and the error for each kind of malformed record. Error texts are also searched for key
 * material, since they may end up where a key must not.
 */
#include "crypto/StoredDeviceKeyRecord.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "protocol/KXJSONCoding.hpp"

#include "crypto/tests/TestBytes.hpp"

namespace kx {
namespace {

using testbytes::ascii;

TEST(StoredDeviceKeyRecord, EncodesBothKeysWithPaddedStandardBase64) {
    // These two bytes encode to "+/8=", so a switch to the URL alphabet or to unpadded text would
    // change the expected JSON.
    const StoredDeviceKeyRecord record{DeviceKeyBackend::software, {0xfb, 0xff}};
    const auto json = record.encodedJSON();
    EXPECT_EQ(std::string(json.begin(), json.end()), R"({"backend":"software","keyData":"+/8="})");
    EXPECT_EQ(StoredDeviceKeyRecord::decodeJSON(record.encodedJSON()), record);

    const StoredDeviceKeyRecord hardware{DeviceKeyBackend::secureEnclave, {1, 2, 3}};
    EXPECT_EQ(StoredDeviceKeyRecord::decodeJSON(hardware.encodedJSON()), hardware);
}

// Fields are found by name and an unknown one is ignored, so a record with additional fields still
// decodes.
TEST(StoredDeviceKeyRecord, AcceptsAnyKeyOrder) {
    EXPECT_EQ(StoredDeviceKeyRecord::decodeJSON(
                  ascii(R"({"keyData":"AQID","extra":1,"backend":"secureEnclave"})")),
              (StoredDeviceKeyRecord{DeviceKeyBackend::secureEnclave, {1, 2, 3}}));
}

TEST(StoredDeviceKeyRecord, RejectsWhatIsNoRecordWithoutQuotingKeyMaterial) {
    struct Case {
        std::string_view json;
        StoredDeviceKeyRecordError expected;
    };
    using namespace std::string_view_literals;
    // The sv suffix keeps the bytes after the NUL; a view made from a plain literal would stop
    // there and the case would test a valid record. A null field counts as the wrong type, not as
    // missing. Backend names are case-sensitive, and "AQI" fails because its padding is absent.
    const Case cases[] = {
        // Read by the checked JSON reader: nothing may follow the object, not even after a NUL.
        {"{\"backend\":\"software\",\"keyData\":\"AQID\"}\0{\"c2VjcmV0\""sv,
         storedrecord::MalformedJSON{}},
        {R"({"backend":"software","keyData":"AQID"} x)", storedrecord::MalformedJSON{}},
        {R"({"backend":null,"keyData":"AQID"})", storedrecord::WrongFieldType{"backend"}},
        {"", storedrecord::MalformedJSON{}},
        {R"({"backend":"software","keyData":"c2VjcmV0c2VjcmV0)", storedrecord::MalformedJSON{}},
        {R"(["software","AQID"])", storedrecord::MalformedJSON{}},
        {R"({"keyData":"AQID"})", storedrecord::MissingField{"backend"}},
        {R"({"backend":"software"})", storedrecord::MissingField{"keyData"}},
        {R"({"backend":1,"keyData":"AQID"})", storedrecord::WrongFieldType{"backend"}},
        {R"({"backend":"software","keyData":[1]})", storedrecord::WrongFieldType{"keyData"}},
        {R"({"backend":"Software","keyData":"AQID"})", storedrecord::UnknownBackend{"Software"}},
        {R"({"backend":"software","keyData":"c2VjcmV0c2VjcmV0_-"})",
         storedrecord::InvalidKeyDataEncoding{}},
        {R"({"backend":"software","keyData":"AQI"})", storedrecord::InvalidKeyDataEncoding{}},
    };
    for (const auto& c : cases) {
        try {
            StoredDeviceKeyRecord::decodeJSON(ascii(c.json));
            // PrintToString escapes the NUL, so the whole input stays readable in the failure
            // message.
            ADD_FAILURE() << ::testing::PrintToString(std::string(c.json)) << ": decoded";
        } catch (const StoredDeviceKeyRecordError& e) {
            EXPECT_EQ(e, c.expected)
                << ::testing::PrintToString(std::string(c.json)) << ": " << e.what();
            // c2VjcmV0 appears in the key data of several inputs, so finding it in an error text
            // means that input was quoted.
            EXPECT_EQ(std::string(e.what()).find("c2VjcmV0"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace kx
