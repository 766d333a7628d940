import QtQuick
import QtQuick.Layouts
import App.Frame
import App.Pages.Settings

// The proxy-mode settings while proxy mode is on; every edit rebuilds the record to save.
Column {
    id: root
    required property ProxyModeController controller
    spacing: 16

    component FlagRow: RowLayout {
        id: flagRow
        property string title
        property bool value
        signal toggledTo(bool value)
        width: parent ? parent.width : 0
        spacing: 10
        Text {
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: flagRow.title
            font: Theme.textStyle("textStyle15Medium")
            color: Theme.primaryTextColor
            wrapMode: Text.Wrap
        }
        SwitchRow {
            objectName: flagRow.objectName + "Switch"
            value: flagRow.value
            onToggledTo: wanted => flagRow.toggledTo(wanted)
        }
    }

    DomainTextSection {
        objectName: "proxyMatchSection"
        width: parent.width
        title: Texts.t("matchDomainsTitle")
        description: Texts.t("matchDomainsDescription")
        hint: Texts.t("domainExampleHint1")
        initialText: root.controller.matchText
        onEdited: text => root.controller.matchText = text
    }
    DomainTextSection {
        objectName: "proxyBypassSection"
        width: parent.width
        title: Texts.t("bypassDomainsTitle")
        description: Texts.t("bypassDomainsDescription")
        hint: Texts.t("domainExampleHint2")
        initialText: root.controller.bypassText
        onEdited: text => root.controller.bypassText = text
    }
    FlagRow {
        objectName: "excludeSimpleHostnamesRow"
        title: Texts.t("excludeSimpleHostnames")
        value: root.controller.excludeSimpleHostnames
        onToggledTo: wanted => root.controller.excludeSimpleHostnames = wanted
    }
    FlagRow {
        objectName: "notBeSystemRouteRow"
        title: Texts.t("notBeSystemRoute")
        value: root.controller.notBeSystemRoute
        onToggledTo: wanted => root.controller.notBeSystemRoute = wanted
    }
}
