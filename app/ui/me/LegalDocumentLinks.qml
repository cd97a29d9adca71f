import QtQuick
import Corvena.Ui

// The links to both legal documents, centred, wrapping when narrow. Each
// link tells which document it asks for and, unless the place routes it
// itself, opens the document over the window.
Item {
    id: links
    objectName: "legal-document-links"
    // Off where a navigator shows the documents from `documentRequested`.
    property bool opensViewer: true
    // Where the viewer reads the texts; the app's resources when empty.
    property alias assetFolder: viewer.assetFolder

    signal documentRequested(string id)

    function request(id) {
        links.documentRequested(id)
        if (links.opensViewer)
            viewer.show(id)
    }

    implicitWidth: row.naturalWidth
    implicitHeight: row.height

    Flow {
        id: row
        readonly property real naturalWidth: terms.implicitWidth + joiner.implicitWidth + privacy.implicitWidth
        width: Math.min(links.width > 0 ? links.width : naturalWidth, naturalWidth)
        x: Math.max(0, (links.width - width) / 2)

        TextButton {
            id: terms
            objectName: "legal-link-terms"
            text: "用户协议与服务协议"
            implicitHeight: 32
            leftPadding: 6
            rightPadding: 6
            onClicked: links.request("terms")
        }
        Text {
            id: joiner
            height: terms.height
            text: "与"
            verticalAlignment: Text.AlignVCenter
            font: Theme.bodyMedium.font
            color: Theme.secondaryText
        }
        TextButton {
            id: privacy
            objectName: "legal-link-privacy"
            text: "隐私政策"
            implicitHeight: 32
            leftPadding: 6
            rightPadding: 6
            onClicked: links.request("privacy")
        }
    }

    LegalDocumentViewer {
        id: viewer
    }
}
