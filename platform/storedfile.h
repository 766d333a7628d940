#pragma once

#include <QByteArrayView>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

// What every layer does with the files it keeps: writes them whole or not at all, reads them
// within the nesting bound of documents from outside, and keeps one that cannot be used aside.
namespace platform {

// Replaces a file in one atomic step. The bytes go to a temporary file beside it, unbuffered: a
// disk that fills up then fails the write itself, where a buffered write would fail only while
// the buffer drains at commit, which renames the short file over the old one all the same. Until
// commit the old file stays as it was, and a writer that goes away uncommitted (failed, cancelled
// or dropped) takes its temporary file with it. The file is the user's alone (0600), and so are
// the folders open creates (0700).
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const QString &path);

    // Creates the missing folders and the temporary file.
    [[nodiscard]] bool open();
    // All of `bytes`, or false; after a failure nothing more is written.
    [[nodiscard]] bool write(QByteArrayView bytes);
    [[nodiscard]] bool commit();
    void cancel();
    // Why the step that failed did, naming the file.
    [[nodiscard]] const QString &errorString() const { return m_error; }

private:
    bool failed(const QString &reason);

    QSaveFile m_file;
    QString m_error;
};

// Open, write and commit in one; false, with the reason in `error`, when any of them fails.
[[nodiscard]] bool writeFileAtomically(QByteArrayView bytes, const QString &path,
                                       QString *error = nullptr);

// The decoded JSON value of a stored file's text; none, with the reason in `reason`, when it is
// not JSON or nests deeper than a document from outside may.
[[nodiscard]] std::optional<nlohmann::ordered_json> parseStoredJson(std::string_view text,
                                                                    QString *reason = nullptr);

// The JSON object a stored file holds; none when the file is missing or cannot be opened. A file
// that holds no object within the nesting bound is kept aside as damaged (keepDamagedFile, the
// reason led by `what`), so that it neither fails every later read nor is buried by the next
// write.
[[nodiscard]] std::optional<nlohmann::ordered_json> readStoredObject(const QString &path,
                                                                     const QString &what);

// How many damaged copies of one file are kept at most.
inline constexpr int maxDamagedCopies = 5;

// Moves a file (or folder) that cannot be used aside under a name of its own, so that the next
// write starts afresh without destroying what was there; logs it. The first copy is
// <path>.damaged, each later one <path>.damaged.<n> with the next number. With maxDamagedCopies
// already kept, the first stays (it most likely holds what the user had before things went wrong)
// and the oldest of the later ones gives way. False when the move failed.
bool keepDamagedFile(const QString &path, const QString &reason);

// The damaged copies of `path` kept so far, oldest first.
[[nodiscard]] QStringList damagedCopies(const QString &path);

} // namespace platform
