import QtQuick

// Until the first page is ready the window shows only the page background.
Rectangle {
    id: root
    color: "#F4F4F7"
}
