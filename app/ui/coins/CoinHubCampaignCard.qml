import QtQuick
import QtQuick.Layouts
import Corvena.Ui

// One brand campaign: its picture, sponsor and title, the brand's link and its video
// (which earns no coins).
CoinHubSurface {
    id: card
    required property CoinHubState hub
    property var campaign: ({})
    property int campaignIndex: 0
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: card.width
        spacing: 0
        SocialImageView {
            visible: card.campaign.imageUrl !== ""
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? width * 9 / 16 : 0
            source: card.campaign.imageUrl
            repository: card.hub.repository
            fit: FittedImage.Cover
            edge: 320
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 18
            spacing: 6
            Text {
                text: card.campaign.sponsor
                font.family: Theme.labelSmall.font.family
                font.pixelSize: 11
                color: Theme.secondaryText
            }
            Text {
                Layout.fillWidth: true
                text: card.campaign.title
                wrapMode: Text.Wrap
                font: Theme.titleMedium.font
                color: Theme.text
            }
            Text {
                Layout.fillWidth: true
                visible: text.length > 0
                text: card.campaign.description
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.secondaryText
            }
            RowLayout {
                spacing: 4
                TextButton {
                    objectName: "coin-hub-campaign-link:" + card.campaignIndex
                    visible: card.campaign.hasLink
                    text: "了解品牌"
                    onClicked: card.hub.openCampaignLink(card.campaignIndex)
                }
                TextButton {
                    objectName: "coin-hub-campaign-video:" + card.campaignIndex
                    visible: card.campaign.hasVideo
                    iconName: "play_arrow"
                    text: "查看品牌视频 · 无金币奖励"
                    onClicked: card.hub.openCampaignVideo(card.campaignIndex)
                }
            }
        }
    }
}
