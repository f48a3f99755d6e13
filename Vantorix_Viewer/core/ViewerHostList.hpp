#pragma once
// ViewerHostList: the paired hosts as the viewer state shows them: reload from the store, the
// presence of each host, rename, remove and the presence subscription. Main thread.
//
// Every change to a stored host goes through the store's updateHost on the store's actor, so
// a record read earlier is never written back: a presence state and a rename change only
// their own fields, and neither brings back a host removed in between. Presence states are
// applied one at a time in arrival order on the main thread (the signaling router's first
// step only queues them). A change the store could not save is shown in storeError.

#include <functional>
#include <memory>
#include <string>

#include "KXSession/LocalPairedDeviceStore.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/ViewerPorts.hpp"
#include "protocol/WSEnvelope.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/OrderedQueue.hpp"

namespace kx {

class ViewerHostList : public std::enable_shared_from_this<ViewerHostList> {
  public:
    // The watch that runs while the shown session's host is reported offline; it ends when
    // its token is cancelled.
    using OfflineWatch = std::function<Task<>(std::string hostId, CancelToken token)>;

    ViewerHostList(ViewerAppState& state, Executor& main,
                   std::shared_ptr<ViewerCredentialStore> credentials);

    // The store is known once the bootstrap has resolved it.
    void setStore(std::shared_ptr<LocalPairedDeviceStore> store) { store_ = std::move(store); }
    const std::shared_ptr<LocalPairedDeviceStore>& store() const { return store_; }
    void setOfflineWatch(OfflineWatch watch) { offlineWatch_ = std::move(watch); }

    // pairedHosts and savedUnlockHostIds read again; an empty selection takes the first
    // filtered host.
    Task<> reloadHosts();
    // The state object's step of the signaling fan-out (any thread): queues a "presence.state"
    // for the main thread and returns.
    void queueSignalingMessage(const WSEnvelope& envelope);
    // "presence.subscribe" with every stored host id, on the current transport.
    Task<> subscribePresence();
    Task<> renameHost(PairedHostRecord host, std::string name);
    Task<> removeHost(PairedHostRecord host);

  private:
    // One queued state; a failure does not stop the ones after it.
    Task<> applyQueuedPresence(PresenceStateBody body);
    Task<> applyPresence(PresenceStateBody body);
    void reportStoreFailure(const std::exception& error);

    ViewerAppState& state_;
    Executor& main_;
    std::shared_ptr<ViewerCredentialStore> credentials_;
    std::shared_ptr<LocalPairedDeviceStore> store_;
    OfflineWatch offlineWatch_;
    OrderedQueue<PresenceStateBody> presenceQueue_;  // main thread only
};

}  // namespace kx
