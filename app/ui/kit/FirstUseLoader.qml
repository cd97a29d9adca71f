import QtQuick

// Makes its item the first time it is wanted and keeps it from then on: a
// page pays for a dialog, sheet or panel only once someone opens it, and a
// closing one still plays out its exit.
Loader {
    id: loader
    // Becomes true when the item is first needed.
    property bool wanted: false
    active: false
    onWantedChanged: if (wanted) active = true
    Component.onCompleted: if (wanted) active = true

    // The item, made now if it was not yet.
    function ensure() {
        active = true
        return item
    }
}
