pragma Singleton
import QtQuick
import App.Frame

// Every visible text goes through t(): reading the revision makes a binding that calls it
// re-evaluate when the language changes.
QtObject {
    function t(key: string): string {
        void TextLookup.revision
        return TextLookup.translate(key)
    }
}
