import QtQuick
import Corvena.Ui

// What the feed shows without posts: the search miss, the following
// filter's invitation, or the start of the plaza.
EmptyState {
    id: empty
    required property PlazaPanelState panel
    signal findPeople()
    readonly property string kind: panel.emptyKind
    visible: kind.length > 0
    objectName: "plaza-empty-" + kind
    icon: kind === "search" ? "search_off" : kind === "following" ? "group" : "explore"
    title: kind === "search" ? "没有找到匹配的动态" : kind === "following" ? "关注，让广场更懂你" : "从一条动态开始"
    text: kind === "search" ? "换个关键词，或切换到“最新发布”搜索"
        : kind === "following" ? "关注感兴趣的人，他们的新动态会按时间出现在这里。"
        : "分享近况，或稍后回来看看新动态。"
    actionText: kind === "following" && panel.userDirectory ? "找人关注" : ""
    onAction: empty.findPeople()
}
