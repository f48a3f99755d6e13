/*
 * Resets the pair page's check box at the moments when an old tick must not carry over, by
 * observing the host state. Observations count only after windowShown(), which handles the first
 * entry itself.
 */
#include "Vantorix_Host/ui/MainWindowDrafts.hpp"

#include "Vantorix_Host/presentation/PairPageRules.hpp"
#include "Vantorix_Host/ui/QtHostState.hpp"

namespace kx {

MainWindowDrafts::MainWindowDrafts(HostAppState& state, QtHostState& host, QObject* parent)
    : QObject(parent), state_(state), host_(host) {
    token_ = state_.observations().observe([this](HostAppProperty p) {
        // Before the first show a page change must not start a pairing code.
        if (!shown_) return;
        if (p == HostAppProperty::currentWindowPage &&
            state_.currentWindowPage() == HostWindowPage::pair) {
            enterPairPage(false);
        } else if (p == HostAppProperty::pendingPairing && state_.pendingPairing()) {
            setSasMatchedChecked(false);
        }
    });
}

MainWindowDrafts::~MainWindowDrafts() {
    state_.observations().remove(token_);
}

void MainWindowDrafts::setSasMatchedChecked(bool value) {
    if (sasMatchedChecked_ == value) return;
    sasMatchedChecked_ = value;
    emit sasMatchedCheckedChanged();
}

void MainWindowDrafts::windowShown() {
    // Later calls do nothing, so the first-show rules apply once.
    if (shown_) return;
    shown_ = true;
    if (state_.currentWindowPage() == HostWindowPage::pair) enterPairPage(true);
}

// pairPageEntry() decides from the present invite and request; this method only carries out its
// two answers.
void MainWindowDrafts::enterPairPage(bool firstShow) {
    const auto entry = pairPageEntry(firstShow, state_.activeInvite().has_value(),
                                     state_.pendingPairing().has_value());
    if (entry.untick) setSasMatchedChecked(false);
    if (entry.generate) host_.generatePairingCode();
}

}  // namespace kx
