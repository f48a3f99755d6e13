#pragma once
// KXProtocolInfo: the protocol's version and its size and timing constants.

namespace kx::KXProtocolInfo {

// The "v" of every signaling envelope and the "protocol" of the hello message.
inline constexpr int protocolVersion = 1;
// Largest signaling envelope, in bytes of its JSON text (this value itself allowed).
inline constexpr int maxSignalingMessageBytes = 65536;
// Largest path packet encoded or accepted.
inline constexpr int maxPathPacketBytes = 1400;
// Largest payload of one file data frame; files are read in pieces of this size.
inline constexpr int fileChunkBytes = 16384;
// A file sender pauses while its data channel holds more than this many unsent bytes.
inline constexpr int fileSendBufferLimitBytes = 1048576;
// Characters of a device id or invite id in lower-case hex (16 bytes).
inline constexpr int idHexLength = 32;
// The signaling client pings this often once authenticated.
inline constexpr int pingIntervalSeconds = 25;

}  // namespace kx::KXProtocolInfo
