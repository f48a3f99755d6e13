.pragma library

// Applies a change of the session screen's own state that a drawer action returned: the open
// panel first, then the dialog, then the drafts.
function apply(screen, change) {
    if (!change)
        return
    for (const key of ["activePanel", "activeModal", "manualClipboardDraft", "keyboardTextDraft"])
        if (change[key] !== undefined)
            screen[key] = change[key]
}
