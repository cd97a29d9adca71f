import QtQuick
import Corvena.Ui

// A saved account's avatar; the initial shows until (or unless) the picture
// arrives.
Avatar {
    required property SavedAccountAvatarState state
    size: state ? state.size : 42
    image: state ? state.image : undefined
    hasImage: state ? state.hasImage : false
    initial: state ? state.initial : "?"
}
