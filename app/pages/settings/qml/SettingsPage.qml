import QtQuick
import App.Frame

PageScaffold {
    id: root
    objectName: "settingsPage"
}
