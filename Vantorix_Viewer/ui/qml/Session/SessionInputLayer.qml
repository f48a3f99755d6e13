import QtQuick

// The local input layer over the video canvas. This one takes nothing yet.
Item {
    property var app
    property var screen
    property bool inputDisabled: true
}
