#pragma once
// The negotiation of one file transfer, carried as "file." kinds of the control channel:
// offer, accept or reject, end, result, cancel. The bytes travel apart as FileDataFrames on the
// channel "file-<tid>".
//
// Names and transfer ids are kept exactly as received: they are outside input, and the receiver
// reduces a name to its last path component before it touches the file system.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "protocol/JSONCodec.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct FileOfferMessage {
    std::string tid;   // "tx-" + 12 hex characters from the viewer; opaque to receivers
    std::string name;  // the file's name on the sending side
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // Unix milliseconds, 0 when the file has none; not applied
    FileDirection dir{};
    std::optional<std::string> target;

    static constexpr auto jsonFields() {
        using M = FileOfferMessage;
        return std::tuple{json::field("tid", &M::tid),   json::field("name", &M::name),
                          json::field("size", &M::size), json::field("mtime", &M::mtime),
                          json::field("dir", &M::dir),   json::field("target", &M::target)};
    }
    bool operator==(const FileOfferMessage&) const = default;
};

struct FileAcceptMessage {
    std::string tid;
    std::uint64_t offset = 0;           // bytes the receiver already holds; 0 for a fresh start
    std::optional<std::string> target;  // the receiver's name for the file

    static constexpr auto jsonFields() {
        using M = FileAcceptMessage;
        return std::tuple{json::field("tid", &M::tid), json::field("offset", &M::offset),
                          json::field("target", &M::target)};
    }
    bool operator==(const FileAcceptMessage&) const = default;
};

struct FileRejectMessage {
    std::string tid;
    std::string reason;  // free text, "unable_to_accept" from the host

    static constexpr auto jsonFields() {
        using M = FileRejectMessage;
        return std::tuple{json::field("tid", &M::tid), json::field("reason", &M::reason)};
    }
    bool operator==(const FileRejectMessage&) const = default;
};

struct FileEndMessage {
    std::string tid;
    std::string sha256;  // lower-case hex digest of the whole file as sent

    static constexpr auto jsonFields() {
        using M = FileEndMessage;
        return std::tuple{json::field("tid", &M::tid), json::field("sha256", &M::sha256)};
    }
    bool operator==(const FileEndMessage&) const = default;
};

struct FileResultMessage {
    std::string tid;
    bool ok = false;
    std::string sha256;  // the receiver's digest on success, "" on failure

    static constexpr auto jsonFields() {
        using M = FileResultMessage;
        return std::tuple{json::field("tid", &M::tid), json::field("ok", &M::ok),
                          json::field("sha256", &M::sha256)};
    }
    bool operator==(const FileResultMessage&) const = default;
};

struct FileCancelMessage {
    std::string tid;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("tid", &FileCancelMessage::tid)};
    }
    bool operator==(const FileCancelMessage&) const = default;
};

}  // namespace kx
