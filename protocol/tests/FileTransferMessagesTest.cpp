#include "protocol/FileTransferMessages.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"
#include "testsupport/WireJSON.hpp"

namespace kx {
namespace {

using testing::expectWireForm;
using testing::thrownCase;

TEST(FileTransferMessages, RecordsEncodeAloneWithoutKind) {
    expectWireForm(
        FileOfferMessage{"tx-1", "../x", 18446744073709551615ULL, 0, FileDirection::toViewer, "t"},
        R"({"dir":"toViewer","mtime":0,"name":"../x","size":18446744073709551615,"target":"t","tid":"tx-1"})");
    expectWireForm(FileOfferMessage{"tx-1", "n", 1, 2, FileDirection::toHost, std::nullopt},
                   R"({"dir":"toHost","mtime":2,"name":"n","size":1,"tid":"tx-1"})");
    expectWireForm(FileAcceptMessage{"tx-1", 0, std::nullopt}, R"({"offset":0,"tid":"tx-1"})");
    EXPECT_FALSE(
        KXJSONCoding::decode<FileAcceptMessage>(R"({"tid":"a","offset":0,"target":null})").target);
    expectWireForm(FileResultMessage{"tx-1", false, ""},
                   R"({"ok":false,"sha256":"","tid":"tx-1"})");
    expectWireForm(FileCancelMessage{"tx-1"}, R"({"tid":"tx-1"})");
}

TEST(FileTransferMessages, RequiredKeysAndTypes) {
    struct Case {
        std::string error;
        std::function<void()> decode;
    } cases[] = {
        {"keyNotFound",
         [] {
             KXJSONCoding::decode<FileOfferMessage>(
                 R"({"tid":"a","name":"n","size":1,"dir":"toHost"})");
         }},
        {"dataCorrupted",
         [] {
             KXJSONCoding::decode<FileOfferMessage>(
                 R"({"tid":"a","name":"n","size":1,"mtime":0,"dir":"tohost"})");
         }},
        {"typeMismatch",
         [] {
             KXJSONCoding::decode<FileOfferMessage>(
                 R"({"tid":"a","name":"n","size":-1,"mtime":0,"dir":"toHost"})");
         }},
        {"typeMismatch",
         [] { KXJSONCoding::decode<FileAcceptMessage>(R"({"tid":"a","offset":0.5})"); }},
        {"keyNotFound",
         [] { KXJSONCoding::decode<FileResultMessage>(R"({"tid":"a","ok":true})"); }},
        {"keyNotFound", [] { KXJSONCoding::decode<FileRejectMessage>(R"({"tid":"a"})"); }},
        {"typeMismatch", [] { KXJSONCoding::decode<FileEndMessage>(R"({"tid":1,"sha256":""})"); }},
    };
    for (const auto& c : cases) EXPECT_EQ(thrownCase<DecodingError>(c.decode), c.error);
}

}  // namespace
}  // namespace kx
