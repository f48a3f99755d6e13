#pragma once
// The rules that turn a file name chosen by the peer into a name this side may create in its
// destination folder, decided once when a transfer is created.

#include <cstddef>
#include <string>
#include <string_view>

namespace kx::PeerFileName {

// Longest file name in bytes that the folder takes.
inline constexpr std::size_t maxBytes = 255;
// Highest conflict number tried: "name (1).ext" … "name (9999).ext".
inline constexpr unsigned maxConflictNumber = 9999;

// The storable name: the last non-empty component after splitting on "/" and "\\", control
// characters (C0, DEL, C1) and the bidirectional embeddings, overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069, which could make "exe.txt" of "\u202Etxt.exe") replaced by "_",
// cut at a UTF-8 boundary to fit maxBytes, the extension kept. Throws
// FileTransferError.invalidFileName for a name that is not UTF-8 ("notUTF8"), with a NUL, with
// no component, that is "." or "..", or that is a hidden ".kxpart" name.
std::string sanitize(std::string_view offered);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF):
// only such a name can be offered, the wire carrying JSON text.
bool isUTF8(std::string_view text);

// The name to try for conflict n of a sanitized name: the name itself for 0, else
// base + " (n)" + "." + extension (no "." for an empty extension), the base cut further at a
// UTF-8 boundary so that the whole stays within maxBytes.
std::string conflictCandidate(std::string_view name, unsigned n);

}  // namespace kx::PeerFileName
