/*
 * Messages pass through two pure text stages, redaction and then escaping, before they reach the
 * system log and a size-limited file that rolls over into one archive. The free functions at the
 * top recognise and shorten addresses and decode UTF-8, and they share no state. The members below
 * them guard the folder, the files and the lifecycle state with one non-recursive mutex. Helpers
 * whose names end in "Locked" expect the caller to hold that mutex already, so public members call
 * those and not each other while they hold it. An export takes the same mutex, reads archive and
 * current file together and writes them under a header.
 */
#include "KXSession/KXSessionDiagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "KXSession/ApplicationFolders.hpp"
#include "KXSession/UTCTimeText.hpp"
#include "KXSession/UnifiedLog.hpp"
#include "platform/PrivateFile.hpp"
#include "protocol/KXAppVersionInfo.hpp"

namespace kx {
namespace {

constexpr std::string_view unifiedLogSubsystem = "com.vantorix.session";
constexpr std::string_view unifiedLogCategory = "diag";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty pieces are kept, and the result has at least one element even for empty text, so callers
// may use front and back without a check. "::1" split at ':' gives "", "" and "1", which is how
// isIPv6Run sees a leading "::".
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool isOctet(std::string_view group) {
    if (group.empty() || group.size() > 3 || !std::all_of(group.begin(), group.end(), isDigit))
        return false;
    // At most three digits get here, so the value cannot pass 999 and needs no overflow check.
    // "255" is accepted and "256" is not.
    int value = 0;
    for (char c : group) value = value * 10 + (c - '0');
    return value <= 255;
}

// "a.b.c.d" with four decimal groups of one to three digits, each 0 to 255.
bool isDottedIPv4(std::string_view text) {
    const auto groups = splitAt(text, '.');
    return groups.size() == 4 && std::all_of(groups.begin(), groups.end(), isOctet);
}

// A port glued to the end of an address ("2001:db8::1:54321"): one to five decimal digits.
bool isPort(std::string_view group) {
    return !group.empty() && group.size() <= 5 && std::all_of(group.begin(), group.end(), isDigit);
}

// A run of hex digits and ":" that reads as an IPv6 literal, perhaps with a port glued on: at
// least two ":", groups of at most four hex digits (the last may be a port instead), and a
// non-empty first group or a leading "::" with some digit after it. Runs longer than an address
// count too, so that an eight-group address followed by ":port" is not let through whole.
bool isIPv6Run(std::string_view run) {
    // Only the shape is checked here. That the characters are hex digits and ':' follows from the
    // run class in sanitizeLine.
    const auto groups = splitAt(run, ':');
    if (groups.size() < 3) return false;
    // The loop stops before the last group because only that one may be a port.
    // "2001:db8::1:54321" ends in a five-character group, which passes the next check as it is all
    // decimal digits.
    for (std::size_t i = 0; i + 1 < groups.size(); ++i)
        if (groups[i].size() > 4) return false;
    if (groups.back().size() > 4 && !isPort(groups.back())) return false;
    // An empty first group means the run starts with ':'. Then "::1" counts, while a bare "::" has
    // no digit and ":12:34" has no second ':' at the front, so neither does.
    if (!groups[0].empty()) return true;
    return groups[1].empty() && run.find_first_not_of(':') != std::string_view::npos;
}

// Copies text to out, replacing each maximal run of characters in the class that `redact`
// answers for.
template <class InClass, class Redact>
std::string replaceRuns(std::string_view text, InClass inClass, Redact redact) {
    // Each run is handed to redact whole, so the callback can judge a complete candidate instead
    // of a fragment. It returns the run unchanged when it is no address, which keeps the
    // surrounding text intact.
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!inClass(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && inClass(text[end])) ++end;
        out += redact(text.substr(i, end - i));
        i = end;
    }
    return out;
}

std::string redactIPv4Run(std::string_view run) {
    // Dots at the ends of a run are punctuation ("from 192.0.2.10."), not part of an address.
    const std::size_t first = run.find_first_not_of('.');
    // A run of nothing but dots, such as an ellipsis, has no core to test and goes back as it
    // came.
    if (first == std::string_view::npos) return std::string(run);
    const std::size_t last = run.find_last_not_of('.');
    const std::string_view core = run.substr(first, last - first + 1);
    if (!isDottedIPv4(core)) return std::string(run);
    return std::string(run.substr(0, first)) + std::string(core.substr(0, core.find('.'))) + ".x" +
           std::string(run.substr(last + 1));
}

// For "relay:2001:db8::1" the run starts after the "y", so it is ":2001:db8::1". The first ':' is
// set aside, the rest becomes "2001:x", and the result reads "relay:2001:x". The recursion goes
// one level deep at most, because the remainder no longer starts with ':'.
std::string redactIPv6Run(std::string_view run) {
    // A single ":" in front is punctuation ("relay:2001:db8::1"), not half of a "::".
    if (run.size() > 1 && run[0] == ':' && run[1] != ':') return ":" + redactIPv6Run(run.substr(1));
    if (!isIPv6Run(run)) return std::string(run);
    // For a run with a leading "::" the first part is empty, so "::1" becomes ":x".
    return std::string(run.substr(0, run.find(':'))) + ":x";
}

void appendHexEscape(std::string& out, unsigned char byte) {
    // Exactly enough for the backslash, the "x", two hex digits and the terminating null.
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

// Length of the valid UTF-8 sequence at text[i] and its code point, or 0 when invalid.
std::size_t utf8Sequence(std::string_view text, std::size_t i, char32_t& codePoint) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    char32_t value;
    // The high bits of the lead byte give the sequence length, and the remaining bits start the
    // value. A continuation byte (0x80 to 0xBF) in lead position matches no branch and is invalid.
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // Must come before the continuation bytes are read, since a sequence cut off by the end of the
    // text would otherwise be read past its end.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(i + k) & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. It rejects overlong
    // forms, for example C0 8A, which would decode to 0x0A and pass a newline off as a two-byte
    // character. Surrogates and values above 0x10FFFF are invalid as well.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

std::string operatingSystemText() {
    utsname info{};
    // When the call fails the export header still gets a usable platform name, just without a
    // kernel release.
    if (::uname(&info) != 0) return "Linux";
    return std::string(info.sysname) + " " + info.release;
}

}  // namespace

// ---- Redaction and escaping ----------------------------------------------------------------

std::string KXSessionDiagnostics::sanitizeLine(std::string_view text) {
    const std::string ipv4Done = replaceRuns(
        text, [](char c) { return isDigit(c) || c == '.'; }, redactIPv4Run);
    return replaceRuns(
        ipv4Done, [](char c) { return isHexDigit(c) || c == ':'; }, redactIPv6Run);
}

std::string KXSessionDiagnostics::redactIP(std::string_view text) {
    const std::string trimmed = trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) return "-";
    // This view and the pieces cut from it point into trimmed, which therefore has to live until
    // the function returns.
    const std::string_view value = trimmed;
    const std::size_t colons = std::count(value.begin(), value.end(), ':');
    // Two or more colons are taken as IPv6 without a further check, since host:port has just one.
    // "fe80::1" gives "fe80:x".
    if (colons >= 2) {
        const std::size_t first = value.find(':');
        return std::string(value.substr(0, first)) + ":x";
    }
    // A dotted address, possibly followed by ":" and a port (kept as it is, whatever it holds):
    // empty pieces between dots are dropped.
    std::string_view address = value;
    std::string_view port;
    if (colons == 1) {
        const std::size_t colon = value.find(':');
        port = value.substr(colon);  // ":5000"
        address = value.substr(0, colon);
    }
    std::vector<std::string_view> pieces;
    for (auto piece : splitAt(address, '.'))
        if (!piece.empty()) pieces.push_back(piece);
    const bool isAddress =
        pieces.size() == 4 && std::all_of(pieces.begin(), pieces.end(), [](auto p) {
            // Read as an integer 0 to 255 (leading zeros allowed).
            if (p.empty() || p.size() > 9 || !std::all_of(p.begin(), p.end(), isDigit))
                return false;
            // The limit of nine digits above keeps std::stoi from throwing out_of_range, as
            // 999999999 still fits in an int.
            return std::stoi(std::string(p)) <= 255;
        });
    if (!isAddress) return trimmed;
    return std::string(pieces[0]) + ".x" + std::string(port);
}

std::string KXSessionDiagnostics::escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t codePoint = 0;
        const std::size_t length = utf8Sequence(text, i, codePoint);
        if (length == 0) {
            // Only the one bad byte is consumed, so decoding picks up again at the next byte and
            // valid text after it survives.
            appendHexEscape(out, static_cast<unsigned char>(text[i++]));
            continue;
        }
        if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint == '\r') {
            out += "\\r";
        } else if (codePoint == '\t') {
            out += "\\t";
        } else if (codePoint < 0x20 || codePoint == 0x7F) {
            appendHexEscape(out, static_cast<unsigned char>(codePoint));
        } else if ((codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 ||
                   codePoint == 0x2029) {
            // Code points here have at most four hex digits, so the longest result is eight
            // characters plus the terminating null.
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(codePoint));
            out += escaped;
        } else {
            // Printable text is copied as its original bytes, so non-ASCII letters stay readable
            // in the log.
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

// ---- The log -------------------------------------------------------------------------------

KXSessionDiagnostics& KXSessionDiagnostics::shared() {
    // Built on the first call. C++ guarantees that concurrent first calls construct it once.
    static KXSessionDiagnostics instance(std::nullopt, defaultMaxFileBytes);
    return instance;
}

KXSessionDiagnostics::KXSessionDiagnostics(std::optional<std::filesystem::path> directory,
                                           std::int64_t maxFileBytes, Dependencies dependencies)
    : maxFileBytes_(std::max(maxFileBytes, minimumMaxFileBytes)),
      clock_(std::move(dependencies.clock)),
      unifiedLog_(dependencies.unifiedLog ? dependencies.unifiedLog : &systemUnifiedLog()) {
    // The folder is chosen once, in this order: the caller's, the application-data folder, a
    // private temporary one. If all are unavailable, directory_ stays empty, and the file
    // operations test for that before they touch the disk.
    if (directory) {
        directory_ = std::move(*directory);
    } else if (auto support = ApplicationFolders::applicationSupport()) {
        directory_ = *support / std::string(ApplicationFolders::productFolderName);
    } else {
        try {
            directory_ =
                ApplicationFolders::privateTemporaryFolder(ApplicationFolders::productFolderName);
        } catch (const ApplicationFoldersError&) {
            // No folder at all: lines still reach the system log.
        }
    }
    if (!directory_.empty()) {
        try {
            PrivateFile::ensurePrivateDirectory(directory_);
        } catch (const PrivateFileError&) {
            // Retried at every line.
        }
    }
}

std::int64_t KXSessionDiagnostics::now() const {
    return clock_ ? (*clock_)() : systemWallClock()();
}

void KXSessionDiagnostics::log(std::string_view message) {
    const std::string line = escapeControlCharacters(sanitizeLine(message));
    unifiedLog_->write(unifiedLogSubsystem, unifiedLogCategory, line);
    // The system log is written before the lock is taken, so its order may differ from the file's
    // between threads. The clock is read under the lock, so timestamps are taken in the order in
    // which lines are appended.
    std::lock_guard guard(lock_);
    appendLocked(UTCTimeText::iso8601(now()) + " " + line + "\n");
}

void KXSessionDiagnostics::appendLocked(const std::string& bytes) {
    if (directory_.empty()) return;
    try {
        // Checked at every line, so logging to the file resumes if the folder was removed or could
        // not be created earlier.
        PrivateFile::ensurePrivateDirectory(directory_);
    } catch (const PrivateFileError&) {
        return;
    }
    const std::filesystem::path current = directory_ / std::string(currentFileName);
    struct stat info {};
    // The size test includes the new line and runs before the file is opened, so a line is not
    // split between two files. With a limit of 4096, a 4050-byte file takes 46 more bytes, while a
    // 60-byte line starts a new file. A line larger than the limit is still written whole.
    if (::lstat(current.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size + static_cast<std::int64_t>(bytes.size()) > maxFileBytes_) {
        const std::filesystem::path archive = directory_ / std::string(archiveFileName);
        ::rename(current.c_str(), archive.c_str());  // replaces the old archive
    }
    // O_CREAT starts a new file after a roll-over or clear(). O_NOFOLLOW makes the open fail if
    // the name is a symbolic link, and the line then goes to the system log only.
    const int fd =
        ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    // write may accept only part of the buffer, so the loop continues from the first unwritten
    // byte. An interrupted call is repeated, and any other failure ends the loop, after which the
    // descriptor is still closed.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::filesystem::path KXSessionDiagnostics::currentLogFileURL() const {
    std::lock_guard guard(lock_);
    // Without a usable folder this is just the bare file name, which this class does not open.
    return directory_ / std::string(currentFileName);
}

std::filesystem::path KXSessionDiagnostics::archiveLogFileURL() const {
    std::lock_guard guard(lock_);
    return directory_ / std::string(archiveFileName);
}

KXAppLifecycleState KXSessionDiagnostics::currentAppLifecycle() const {
    std::lock_guard guard(lock_);
    return appLifecycle_;
}

void KXSessionDiagnostics::setAppLifecycle(KXAppLifecycleState state) {
    {
        // The inner scope releases the mutex before log() takes it again; holding it across that
        // call would deadlock. Setting the same state again writes no line.
        std::lock_guard guard(lock_);
        if (appLifecycle_ == state) return;
        appLifecycle_ = state;
    }
    log("app lifecycle=" + std::string(wireString(state)));
}

std::string KXSessionDiagnostics::readCombinedLocked() const {
    std::string out;
    if (directory_.empty()) return out;
    // The archive holds the older lines, so reading it first keeps the text in the order it was
    // logged.
    for (auto name : {archiveFileName, currentFileName}) {
        try {
            if (auto bytes = PrivateFile::read(directory_ / std::string(name)))
                out.append(bytes->begin(), bytes->end());
        } catch (const PrivateFileError&) {
            // Left out, like a missing file.
        }
    }
    return out;
}

std::string KXSessionDiagnostics::readCombinedLogText() const {
    std::lock_guard guard(lock_);
    return readCombinedLocked();
}

std::filesystem::path KXSessionDiagnostics::createExportFile(
    std::string_view rolePrefix, std::optional<std::string> appVersion) {
    std::filesystem::path folder;
    try {
        folder = ApplicationFolders::privateTemporaryFolder(exportFolderName);
    } catch (const ApplicationFoldersError& e) {
        throw KXSessionDiagnosticsError(sessiondiagnostics::ExportFolderUnavailable{e.what()});
    }
    const std::string role = rolePrefix.empty() ? "device" : std::string(rolePrefix);
    const AppVersion current = KXAppVersionInfo::resolveCurrent();
    // The argument replaces the version only. The build number in the header still comes from the
    // running program, so "2.0" with build 7 reads "version=2.0(7)".
    const std::string version = appVersion ? *appVersion : current.version;

    // The write stays under the lock too: two exports of the same second share the file name
    // and its temporary file, and must not write them at the same time.
    std::lock_guard guard(lock_);
    // Read once, so the file name and the header carry the same moment.
    const std::int64_t exportedAt = now();
    const std::filesystem::path file =
        folder / ("vantorix-" + role + "-diag-" + UTCTimeText::compact(exportedAt) + ".log");
    std::string text = "# Vantorix Diagnostic Log\n# role=" + role + " platform=Linux os=\"" +
                       operatingSystemText() + "\" version=" + version + "(" + current.build +
                       ") exportedAt=" + UTCTimeText::iso8601(exportedAt) +
                       "\n# Privacy: No screen content, input, clipboard, files, audio, secrets, "
                       "or full public IPs are recorded.\n";
    // The Locked variant is needed here, since readCombinedLogText() would lock the mutex a second
    // time.
    const std::string body = readCombinedLocked();
    text += body.empty() ? "(no diagnostic entries yet)\n" : body;
    try {
        PrivateFile::write(
            file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const PrivateFileError& e) {
        throw KXSessionDiagnosticsError(
            sessiondiagnostics::ExportWriteFailed{file.string(), e.what()});
    }
    return file;
}

void KXSessionDiagnostics::clear() {
    std::lock_guard guard(lock_);
    // With an empty folder the names below would be relative, and unlink would act on the working
    // directory.
    if (directory_.empty()) return;
    for (auto name : {currentFileName, archiveFileName})
        ::unlink((directory_ / std::string(name)).c_str());
}

}  // namespace kx
