pragma Singleton
import QtQuick
import App.Frame

// Every visible text goes through t(): reading the revision makes a binding that calls it
// re-evaluate when the language changes.
QtObject {
    function t(key: string): string {
        // A read the compiled function cannot drop: "void TextLookup.revision" was optimised
        // away, and the texts kept their first language.
        const text = TextLookup.revision >= 0 ? TextLookup.translate(key) : key
        // In a mirrored window a line is read from the right even where it begins with a Latin
        // word ("DNS ..."): the right-to-left mark sets its direction and so its alignment.
        return Qt.application.layoutDirection === Qt.RightToLeft ? "\u200F" + text : text
    }

    // The text of `key` to join into styled text: a translation's own "<", ">", "&" and quotes
    // show as written instead of becoming markup.
    function styled(key: string): string {
        return t(key).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                     .replace(/"/g, "&quot;")
    }

    // `text` with each "%s" replaced by the next of `args`, in order; a "%s" without an argument
    // stays as it is.
    function format(text: string, args: list<string>): string {
        let index = 0
        return text.replace(/%s/g, match => index < args.length ? args[index++] : match)
    }
}
