/*
 * Keeps the host list in the state in step with the paired-device store and the saved passwords.
 * Renames, removals and presence changes go to the store first, and reloadHosts then publishes the
 * result, so the state is not edited record by record. Presence messages are posted to the main
 * executor, queued and applied in turn, and for the shown session's host they also start or cancel
 * the offline watch. The coroutines hold a shared pointer to the list, so it outlives their waits.
 */
#include "Vantorix_Viewer/core/ViewerHostList.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "Vantorix_Viewer/core/ViewerText.hpp"

namespace kx {

ViewerHostList::ViewerHostList(ViewerAppState& state, Executor& main,
                               std::shared_ptr<ViewerCredentialStore> credentials)
    : state_(state), main_(main), credentials_(std::move(credentials)) {}

void ViewerHostList::reportStoreFailure(const std::exception& error) {
    state_.setStoreError(std::string(error.what()));
}

Task<> ViewerHostList::reloadHosts() {
    auto self = shared_from_this();
    // Nothing can be loaded until the bootstrap has set the store.
    if (!store_) co_return;
    std::vector<PairedHostRecord> hosts = co_await store_->allHosts();
    state_.setPairedHosts(hosts);
    std::set<std::string> paired;
    for (const auto& host : hosts) paired.insert(host.deviceId);
    // One listing of the keyring; without an answer the hosts keep what was known of them.
    std::optional<std::set<std::string>> listed = co_await credentials_->savedHostIds();
    std::set<std::string> saved;
    std::vector<std::string> unpaired;
    // With A and B paired and A and C listed, A stays saved and C is marked for deletion. Without
    // a listing the ids already in the state are filtered the same way, but none is marked, since
    // a silent keyring proves nothing.
    for (const auto& id : listed.value_or(state_.savedUnlockHostIds())) {
        if (paired.contains(id))
            saved.insert(id);
        else if (listed)
            unpaired.push_back(id);
    }
    state_.setSavedUnlockHostIds(std::move(saved));
    // Passwords of hosts no longer paired (a delete that failed at removal) go now; not while
    // the host list is not the saved one, which could be missing hosts that are still paired.
    if (!state_.storeError()) {
        // The state is read afresh for each id, because every delete suspends and the user may
        // pair a host in between.
        for (const auto& id : unpaired) {
            // Paired again, or saved anew, while this reload awaited: the item is in use.
            const auto& now = state_.pairedHosts();
            if (state_.savedUnlockHostIds().contains(id) ||
                std::any_of(now.begin(), now.end(),
                            [&](const PairedHostRecord& h) { return h.deviceId == id; }))
                continue;
            co_await credentials_->deletePassword(id);
        }
    }
    // An existing selection is kept, even if the filter now hides it. Only an empty one falls to
    // the first filtered host.
    if (!state_.selectedHostId()) {
        auto filtered = state_.filteredHosts();
        if (!filtered.empty()) state_.setSelectedHostId(filtered.front().deviceId);
    }
}

void ViewerHostList::queueSignalingMessage(const WSEnvelope& envelope) {
    const auto* body = envelope.message.get<WSMessageBody::Case::presenceState>();
    if (!body) return;
    // The body is copied because the envelope belongs to the caller and the posted work runs
    // later. Posting also keeps the queue on the main executor, whichever thread delivers the
    // message.
    main_.post([weak = weak_from_this(), presence = *body] {
        auto self = weak.lock();
        if (!self) return;
        // Only a true answer from push spawns a drain, so a burst of states does not start a task
        // for each.
        if (!self->presenceQueue_.push(presence)) return;
        spawnCatching(self->main_,
                      OrderedQueue<PresenceStateBody>::drain(weak, &ViewerHostList::presenceQueue_,
                                                             &ViewerHostList::applyQueuedPresence),
                      "viewer presence");
    });
}

Task<> ViewerHostList::applyQueuedPresence(PresenceStateBody body) {
    try {
        co_await applyPresence(std::move(body));
    } catch (const std::exception&) {
        // Dropped: the states queued after it still apply.
    }
}

Task<> ViewerHostList::applyPresence(PresenceStateBody body) {
    auto self = shared_from_this();
    if (!store_) co_return;
    bool applied = false;
    std::optional<std::string> failure;
    try {
        // The values are captured by copy, as the change runs inside the store. A message without
        // permissions leaves the last known ones in place.
        applied = co_await store_->updateHost(
            body.hostId, [status = body.status, permissions = body.permissions](auto& record) {
                record.lastKnownStatus = status;
                if (permissions) record.lastKnownPermissions = *permissions;
            });
    } catch (const LocalPairedDeviceStoreError& error) {
        applied = true;  // kept in memory; the file catches up at the next save
        failure = error.what();
    }
    if (!applied) co_return;  // not (or no longer) paired with this viewer
    // Set before the reload, which then leaves the saved passwords alone.
    if (failure) state_.setStoreError(failure);
    co_await reloadHosts();

    // Read after the last wait, so the checks see the session shown now, not the one shown when
    // the message came in. Presence of other hosts ends here, with only the list updated.
    const auto& shown = state_.activeHost();
    if (!state_.isShowingSession() || !shown || shown->deviceId != body.hostId) co_return;
    switch (body.status) {
        case PresenceStateStatus::offline: {
            // No watch starts while a reconnect or manual connect is running, or once the host is
            // busy or taken over by another peer. A watch already running is left as it is.
            if (state_.isAutoReconnecting() || state_.isManualConnectStarting() ||
                state_.isHostBusyConflict() || state_.takenOverByPeerName())
                co_return;
            // A repeated offline message restarts the watch instead of adding a second one. The
            // state keeps a copy of the token, through which a later online message cancels it.
            if (state_.midSessionOfflineWatchTask) state_.midSessionOfflineWatchTask->cancel();
            CancelToken token;
            state_.midSessionOfflineWatchTask = token;
            if (offlineWatch_)
                spawnCatching(main_, offlineWatch_(body.hostId, token), "viewer offline watch");
            break;
        }
        case PresenceStateStatus::online:
            if (state_.midSessionOfflineWatchTask) state_.midSessionOfflineWatchTask->cancel();
            state_.midSessionOfflineWatchTask.reset();
            break;
        // Neither starts a watch nor ends a running one.
        case PresenceStateStatus::paused:
            break;
    }
}

Task<> ViewerHostList::subscribePresence() {
    auto self = shared_from_this();
    auto transport = state_.transport();
    // Without a transport or a store there is nothing to subscribe; an empty host list sends no
    // message either.
    if (!transport || !store_) co_return;
    std::vector<std::string> ids;
    for (const auto& host : co_await store_->allHosts()) ids.push_back(host.deviceId);
    if (ids.empty()) co_return;
    try {
        co_await transport->send(PresenceSubscribeBody{std::move(ids)});
    } catch (const std::exception&) {
        // The next connect subscribes again.
    }
}

Task<> ViewerHostList::renameHost(PairedHostRecord host, std::string name) {
    auto self = shared_from_this();
    // Surrounding blanks are cut, and a name with nothing left is ignored, so the old name stays.
    std::string newName = ViewerText::trimmed(name);
    if (newName.empty() || !store_) co_return;
    try {
        co_await store_->updateHost(host.deviceId,
                                    [newName](PairedHostRecord& record) { record.name = newName; });
    } catch (const LocalPairedDeviceStoreError& error) {
        reportStoreFailure(error);
    }
    // Runs after a store failure too, so the list shows what the store now holds.
    co_await reloadHosts();
}

Task<> ViewerHostList::removeHost(PairedHostRecord host) {
    auto self = shared_from_this();
    if (!store_) co_return;
    // The server is told first, if connected, but its answer does not decide the removal.
    if (auto transport = state_.transport()) {
        try {
            co_await transport->send(
                WSMessageBody::make<WSMessageBody::Case::linkRemove>(PeerIdBody{host.deviceId}));
        } catch (const std::exception&) {
            // The server keeps the link; the host is removed here all the same.
        }
    }
    try {
        co_await store_->removeHost(host.deviceId);
    } catch (const LocalPairedDeviceStoreError& error) {
        reportStoreFailure(error);
    }
    // Runs even when the store failed to save the removal. If this delete fails, a later
    // reloadHosts finds the id unpaired and tries again, provided no store error is set.
    co_await credentials_->deletePassword(host.deviceId);
    // Copied after the delete has finished, so ids saved during that wait are not lost when the
    // set is written back.
    auto saved = state_.savedUnlockHostIds();
    saved.erase(host.deviceId);
    state_.setSavedUnlockHostIds(std::move(saved));
    // Cleared before the reload, which then selects the first remaining filtered host.
    if (state_.selectedHostId() == host.deviceId) state_.setSelectedHostId(std::nullopt);
    co_await reloadHosts();
}

}  // namespace kx
