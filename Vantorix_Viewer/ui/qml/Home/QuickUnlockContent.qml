import QtQuick
import Vantorix.Viewer.UI

// Quick unlock of the selected host: the quick-unlock sheet outside a session.
QuickUnlockModalContent {
    property var model
    width: parent ? parent.width : 0
    app: model
    inLockedSession: false
    startInEditMode: false
    onClose: model.closeModal()
}
