/*
 * Fills complete viewer, host and log records for store tests, so that a test names just the
 * values it looks for. Each function returns a fresh record by value and keeps nothing between
 * calls.
 */
#pragma once
// Sample records for the store tests.

#include <string>

#include "KXSession/ConnectionLogEntry.hpp"
#include "KXSession/PairedHostRecord.hpp"
#include "KXSession/PairedViewerRecord.hpp"

namespace kx::test {

// The five key bytes are filler, too short for a real public key, so the record suits storage
// tests but not signature checks.
inline PairedViewerRecord sampleViewer(std::string id, std::string name = "iPhone") {
    PairedViewerRecord r;
    r.deviceId = std::move(id);
    r.name = std::move(name);
    r.platform = DevicePlatform::ios;
    r.publicKeyX963.bytes = {0x04, 0xFB, 0xFF, 0x10, 0x3F};
    r.access = AccessLevel::control;
    r.confirmEachTime = false;
    r.pairedAtMs = 1'735'000'000'000;
    return r;
}

// The last use lies 100,000 ms after the pairing, so swapped time fields would show up.
inline PairedHostRecord sampleHost(std::string id, std::string name = "Studio Mac") {
    PairedHostRecord r;
    r.deviceId = std::move(id);
    r.name = std::move(name);
    r.model = "Mac14,3";
    r.publicKeyX963.bytes = {0x04, 0xFF, 0xFE};
    r.serverURL = "wss://signal.example/v1";
    r.access = AccessLevel::view;
    r.confirmEachTime = true;
    r.favorite = true;
    r.pairedAtMs = 1'735'000'000'000;
    r.lastUsedAtMs = 1'735'000'100'000;
    r.lastKnownStatus = PresenceStateStatus::paused;
    r.lastKnownPermissions = {true, false, AudioDriverStatus::error};
    return r;
}

// The id is random on each call: two entries made from equal arguments still differ, so keep the
// entry to compare it later.
inline ConnectionLogEntry sampleEntry(std::int64_t timestampMs, std::string summary = "started") {
    ConnectionLogEntry e;
    e.id = UUID::random();
    e.timestampMs = timestampMs;
    e.deviceId = "a1b2";
    e.deviceName = "iPad";
    e.summary = std::move(summary);
    e.eventKind = ConnectionLogEventKind::sessionEnded;
    e.access = AccessLevel::control;
    e.endReason = SessionEndReason::takenOver;
    e.takeoverPeerName = "Other iPad";
    return e;
}

}  // namespace kx::test
