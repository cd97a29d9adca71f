import QtQuick
import QtMultimedia
import Corvena.Ui

// Where a player draws its pictures, fitted whole: Qt Multimedia's VideoOutput
// on a GPU scene graph, a painted view of the frames under the software
// renderer, which cannot draw VideoOutput's. A player takes `item` as its
// video output.
Loader {
    id: surface
    // The output's own name, for finding it in tests.
    property string outputName

    sourceComponent: VideoRendering.painted ? painted : gpu

    Component {
        id: gpu
        VideoOutput {
            objectName: surface.outputName
            fillMode: VideoOutput.PreserveAspectFit
        }
    }
    Component {
        id: painted
        VideoFrameView {
            objectName: surface.outputName
        }
    }
}
