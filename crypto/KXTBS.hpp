#pragma once
// KXTBS: the canonical to-be-signed record. Everything the system signs, tags with an HMAC,
// hashes into a key or binds as associated data is first encoded as
//   u32be(len(label)) label  then for each field  u32be(len(field)) field-bytes
// with nothing else: no field count, no kind tags, no padding. A field's kind only decides its
// bytes, so string "1" and bool true encode alike; the label and the fixed field lists of each
// record keep purposes apart.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kx {

class KXTBSField {
  public:
    static KXTBSField string(std::string_view text) { return KXTBSField(std::string(text)); }
    static KXTBSField data(std::span<const std::uint8_t> bytes) {
        return KXTBSField(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    static KXTBSField int64(std::int64_t value) { return KXTBSField(value); }
    static KXTBSField uint64(std::uint64_t value) { return KXTBSField(value); }
    static KXTBSField boolean(bool value) { return KXTBSField(value); }

    // UTF-8 text as is; bytes as is; integers in decimal ASCII (a leading "-" for negative
    // values, no leading zeros, zero as "0"); bool as "1" or "0".
    std::vector<std::uint8_t> rawBytes() const;

    bool operator==(const KXTBSField&) const = default;

  private:
    using Value =
        std::variant<std::string, std::vector<std::uint8_t>, std::int64_t, std::uint64_t, bool>;
    explicit KXTBSField(Value value) : value_(std::move(value)) {}
    Value value_;
};

namespace KXTBSLabel {
inline constexpr std::string_view serverAuth = "kx/v1/server-auth";
inline constexpr std::string_view pairHello = "kx/v1/pair/hello";
inline constexpr std::string_view pairHelloMAC = "kx/v1/pair/hello-mac";
inline constexpr std::string_view pairHost = "kx/v1/pair/host";
inline constexpr std::string_view pairHostMAC = "kx/v1/pair/host-mac";
inline constexpr std::string_view pairSAS = "kx/v1/pair/sas";
inline constexpr std::string_view pairConfirm = "kx/v1/pair/confirm";
inline constexpr std::string_view pairAck = "kx/v1/pair/ack";
inline constexpr std::string_view pairCommit = "kx/v1/pair/commit";
inline constexpr std::string_view pairHelloCode = "kx/v1/pair/hello-code";
inline constexpr std::string_view pairHostCode = "kx/v1/pair/host-code";
inline constexpr std::string_view pairSASCode = "kx/v1/pair/sas-code";
inline constexpr std::string_view connectReq = "kx/v1/connect/req";
inline constexpr std::string_view connectAcc = "kx/v1/connect/acc";
inline constexpr std::string_view connectRej = "kx/v1/connect/rej";
inline constexpr std::string_view transcript = "kx/v1/transcript";
inline constexpr std::string_view sealed = "kx/v1/sealed";
}  // namespace KXTBSLabel

namespace KXTBS {

std::vector<std::uint8_t> encode(std::string_view label, std::span<const KXTBSField> fields);
inline std::vector<std::uint8_t> encode(std::string_view label,
                                        std::initializer_list<KXTBSField> fields) {
    return encode(label, std::span(fields.begin(), fields.size()));
}

}  // namespace KXTBS
}  // namespace kx
