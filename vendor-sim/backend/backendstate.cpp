// The backend stand-in's state folder: what the users did (accounts, passwords, sessions, devices,
// rules, tickets) survives a restart of the program, as it does with the real backend.
#include "vendor-sim/backend/backendserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
#include <stdexcept>

namespace vendorsim {

using nlohmann::ordered_json;

namespace {

// The fixed name within the state folder that loadState reads and saveStateIfChanged writes;
// changing it makes a restart miss the existing file and keep the seed.
constexpr const char *stateFileName = "backend-state.json";
constexpr const char *ticketImageFolder = "ticket-images";
// Written as "format" and compared for equality on reading, so a file with any other number is
// refused whole. Raise it when the layout changes in a way the readers below can't take.
constexpr int stateFormat = 1;
// The state is what the backend answers, and it answers nothing larger than the client reads
// (8 MiB) nor nested deeper than a record may be (64 levels).
constexpr qint64 maxStateBytes = qint64(8) * 1024 * 1024;
// The parser counts the outermost value as depth 0, so a value at depth 64 still passes and one at
// depth 65 does not.
constexpr int maxStateNesting = 64;
// An image is kept as it was uploaded, and one upload is at most a request body.
constexpr qint64 maxTicketImageBytes = qint64(64) * 1024 * 1024;

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Unbuffered: a buffered write that fails only when the file is closed would not stop the commit,
// and a file cut short on a full disk would replace the whole one.
bool writeWhole(QSaveFile &file, const QByteArray &content) {
    // The order matters: permissions are narrowed before the first byte is written, and commit,
    // which renames the temporary file over the real one, is reached only when the write took
    // every byte. After any earlier failure the QSaveFile is destroyed uncommitted and the
    // previous file stays as it was.
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
           file.setPermissions(ownerOnly) && file.write(content) == content.size() && file.commit();
}

// Carries the reason a state file is refused. The readers below throw it, and loadState catches it
// as std::exception and puts its text in parentheses in the message on stderr.
class DamagedState : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text goes in as an argument, not as the format, so a percent sign in a path is printed as it
// is.
void complain(const QString &text) {
    std::fprintf(stderr, "plimox-backend: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// These words are part of the file format: readAccount turns them back and refuses others, so a
// new mode needs a word in both functions. Without a case here it would be saved as "off".
const char *mfaModeName(MfaMode mode) {
    switch (mode) {
    case MfaMode::bound:
        return "bound";
    case MfaMode::unbound:
        return "unbound";
    case MfaMode::off:
        break;
    }
    return "off";
}

// Looks up a required member and checks its type, throwing DamagedState that names the key. The
// result refers into `object` and lives only as long as the parsed document does.
const ordered_json &field(const ordered_json &object, const char *key, ordered_json::value_t type) {
    const auto it = object.find(key);
    if (it == object.end())
        throw DamagedState(std::string("\"") + key + "\" is missing");
    // The parser stores 5 as an unsigned number and -5 as a signed one, so comparing the exact
    // type would refuse ordinary ids. is_number_integer takes both and still refuses 5.0.
    const bool number = type == ordered_json::value_t::number_integer;
    if (number ? !it->is_number_integer() : it->type() != type)
        throw DamagedState(std::string("\"") + key + "\" has the wrong type");
    return *it;
}

QString textField(const ordered_json &object, const char *key) {
    return QString::fromStdString(
        field(object, key, ordered_json::value_t::string).get<std::string>());
}

qint64 numberField(const ordered_json &object, const char *key) {
    return field(object, key, ordered_json::value_t::number_integer).get<qint64>();
}

const ordered_json &listField(const ordered_json &object, const char *key) {
    return field(object, key, ordered_json::value_t::array);
}

const ordered_json &objectField(const ordered_json &object, const char *key) {
    return field(object, key, ordered_json::value_t::object);
}

// A text -> text map kept as a JSON object.
ordered_json textMap(const std::map<QString, QString> &map) {
    // Starting from an explicit object makes an empty map come out as {} and not as null, which
    // objectField would refuse on the next start.
    ordered_json object = ordered_json::object();
    for (const auto &[key, value] : map)
        object[key.toStdString()] = value.toStdString();
    return object;
}

std::map<QString, QString> readTextMap(const ordered_json &object) {
    std::map<QString, QString> map;
    for (const auto &[key, value] : object.items()) {
        // The caller has checked only that the map itself is an object; the type of each value is
        // checked here, before get could throw a less telling error.
        if (!value.is_string())
            throw DamagedState("a token or code is not a text");
        map[QString::fromStdString(key)] = QString::fromStdString(value.get<std::string>());
    }
    return map;
}

// The counterpart of readAccount: a key written here has to be read there under the same name and
// type, or it is lost at the next restart.
ordered_json accountDocument(const QString &email, const BackendAccount &account) {
    ordered_json document = ordered_json::object();
    document["email"] = email.toStdString();
    document["password"] = account.password.toStdString();
    document["mfaMode"] = mfaModeName(account.mfaMode);
    document["totpSecret"] = account.totpSecret.toStdString();
    // The one optional key: leaving it out is how "no override" is kept, which an empty text could
    // not tell from an override that is empty.
    if (account.qrCodeUrl)
        document["qrCodeUrl"] = account.qrCodeUrl->toStdString();
    document["info"] = account.info;
    document["devices"] = account.devices;
    document["customRules"] = account.customRules;
    document["customRulesVersion"] = account.customRulesVersion;
    document["tickets"] = account.tickets;
    // Order ids are numbers and JSON keys are texts, so the map becomes a list of records: a
    // conversation under 1001 is kept as {"orderId": 1001, "replies": [...]}.
    ordered_json replies = ordered_json::array();
    for (const auto &[orderId, conversation] : account.ticketReplies)
        replies.push_back({{"orderId", orderId}, {"replies", conversation}});
    document["ticketReplies"] = std::move(replies);
    document["hasUnreadReply"] = account.hasUnreadReply;
    ordered_json apps = ordered_json::object();
    for (const auto &[id, accelerated] : account.acceleratedApps)
        apps[id.toStdString()] = accelerated;
    document["acceleratedApps"] = std::move(apps);
    return document;
}

BackendAccount readAccount(const ordered_json &document) {
    BackendAccount account;
    account.password = textField(document, "password");
    // "off" is what a new BackendAccount already has, so it needs no assignment; it is named in
    // the chain only so that an unknown word is refused and not read as two-factor off.
    const QString mode = textField(document, "mfaMode");
    if (mode == QLatin1String("bound"))
        account.mfaMode = MfaMode::bound;
    else if (mode == QLatin1String("unbound"))
        account.mfaMode = MfaMode::unbound;
    else if (mode != QLatin1String("off"))
        throw DamagedState("an account has an unknown two-factor mode");
    account.totpSecret = textField(document, "totpSecret");
    if (document.contains("qrCodeUrl"))
        account.qrCodeUrl = textField(document, "qrCodeUrl");
    account.info = objectField(document, "info");
    account.devices = listField(document, "devices");
    account.customRules = listField(document, "customRules");
    account.customRulesVersion = numberField(document, "customRulesVersion");
    account.tickets = listField(document, "tickets");
    for (const ordered_json &conversation : listField(document, "ticketReplies")) {
        if (!conversation.is_object())
            throw DamagedState("a ticket conversation is not an object");
        // If an order id is listed twice, the later conversation replaces the earlier one.
        account.ticketReplies[numberField(conversation, "orderId")] =
            listField(conversation, "replies");
    }
    account.hasUnreadReply =
        field(document, "hasUnreadReply", ordered_json::value_t::boolean).get<bool>();
    for (const auto &[id, accelerated] : objectField(document, "acceleratedApps").items()) {
        if (!accelerated.is_boolean())
            throw DamagedState("an application's acceleration is not true or false");
        account.acceleratedApps[QString::fromStdString(id)] = accelerated.get<bool>();
    }
    return account;
}

// The JSON of a state file that is no larger and no deeper than the bounds.
ordered_json parseState(const QByteArray &text) {
    // A callback that returns false makes the parser drop that value and carry on, which could
    // leave a document that looks whole but lacks a part. The flag remembers that it happened, and
    // it is tested before the result is looked at.
    bool tooDeep = false;
    const ordered_json::parser_callback_t depthCheck =
        [&tooDeep](int depth, ordered_json::parse_event_t, ordered_json &) {
            tooDeep = tooDeep || depth > maxStateNesting;
            return !tooDeep;
        };
    // The final false turns off the parser's exceptions: a syntax error gives a discarded value,
    // which is told apart below from a document that is too deep.
    ordered_json document =
        ordered_json::parse(text.constData(), text.constData() + text.size(), depthCheck, false);
    if (tooDeep)
        throw DamagedState("it nests deeper than " + std::to_string(maxStateNesting) + " levels");
    if (document.is_discarded())
        throw DamagedState("it is not JSON");
    if (!document.is_object())
        throw DamagedState("it is not a JSON object");
    return document;
}

} // namespace

QString BackendServer::stateFilePath() const {
    return QDir(m_options.stateDir).filePath(QLatin1String(stateFileName));
}

// Only the last part of the served path is used, so "/standin/ticketImages/3.png" becomes
// ticket-images/3.png in the state folder. Saving and loading both come through here and so agree
// on the place.
QString BackendServer::ticketImageFilePath(const QString &servedPath) const {
    // The served path is the stand-in's own name ("/standin/ticketImages/3.png"), never a name
    // a client chose.
    return QDir(m_options.stateDir)
        .filePath(QLatin1String(ticketImageFolder) + QLatin1Char('/') +
                  QFileInfo(servedPath).fileName());
}

// Accounts, tokens and images come from sorted maps, so an unchanged state gives the same text
// each time; saveStateIfChanged relies on that to compare. The bytes of the images are not in the
// document, only their paths and content types.
ordered_json BackendServer::stateDocument() const {
    ordered_json document = ordered_json::object();
    document["format"] = stateFormat;
    ordered_json accounts = ordered_json::array();
    for (const auto &[email, account] : m_accounts)
        accounts.push_back(accountDocument(email, account));
    document["accounts"] = std::move(accounts);
    document["sessionTokens"] = textMap(m_sessionTokens);
    document["sessionDevices"] = textMap(m_sessionDevices);
    document["baseTokens"] = textMap(m_baseTokens);
    document["verificationCodes"] = textMap(m_verificationCodes);
    document["nextOrderId"] = m_nextOrderId;
    ordered_json images = ordered_json::array();
    for (const auto &[path, image] : m_ticketImages)
        images.push_back(
            {{"path", path.toStdString()}, {"contentType", image.first.toStdString()}});
    document["ticketImages"] = std::move(images);
    return document;
}

void BackendServer::applyStateDocument(const ordered_json &document) {
    // Checked first, so that a file of another format is reported as such and not as one with a
    // missing field.
    if (numberField(document, "format") != stateFormat)
        throw DamagedState("it has another format");
    std::map<QString, BackendAccount> accounts;
    for (const ordered_json &account : listField(document, "accounts")) {
        if (!account.is_object())
            throw DamagedState("an account is not an object");
        // When an e-mail appears twice, the last account read under it wins.
        accounts[textField(account, "email")] = readAccount(account);
    }
    std::map<QString, std::pair<QByteArray, QByteArray>> images;
    for (const ordered_json &image : listField(document, "ticketImages")) {
        if (!image.is_object())
            throw DamagedState("a ticket image is not an object");
        const QString path = textField(image, "path");
        // The size is asked before the file is opened, so an oversized image is never read into
        // memory. For a missing file the size is 0, and it is the open that fails.
        QFile file(ticketImageFilePath(path));
        // An image that went missing is answered as "no such image", the rest is still kept.
        if (file.size() > maxTicketImageBytes || !file.open(QIODevice::ReadOnly)) {
            complain(QStringLiteral("the ticket image %1 cannot be read").arg(file.fileName()));
            // The entry is left out of the map too, so the next state written no longer lists this
            // image.
            continue;
        }
        images[path] = {textField(image, "contentType").toUtf8(), file.readAll()};
    }
    std::map<QString, QString> sessionTokens = readTextMap(objectField(document, "sessionTokens"));
    std::map<QString, QString> sessionDevices =
        readTextMap(objectField(document, "sessionDevices"));
    std::map<QString, QString> baseTokens = readTextMap(objectField(document, "baseTokens"));
    std::map<QString, QString> verificationCodes =
        readTextMap(objectField(document, "verificationCodes"));
    // The last read that can throw; it has to stay above the assignments to the members.
    const qint64 nextOrderId = numberField(document, "nextOrderId");
    // Nothing is taken over before the whole document has been read: a file that cannot serve
    // leaves the seed as it was, never half of each.
    m_accounts = std::move(accounts);
    m_sessionTokens = std::move(sessionTokens);
    m_sessionDevices = std::move(sessionDevices);
    m_baseTokens = std::move(baseTokens);
    m_verificationCodes = std::move(verificationCodes);
    m_nextOrderId = nextOrderId;
    m_ticketImages = std::move(images);
}

// Expects a state folder to be set, as it makes no check for an empty one. With no file there yet,
// m_savedState stays as it is and the first save writes the file.
void BackendServer::loadState() {
    QFile file(stateFilePath());
    if (!file.exists())
        return;
    try {
        // Exactly 8388608 bytes still pass. The check comes before readAll, which would otherwise
        // load a file of whatever size.
        if (file.size() > maxStateBytes)
            throw DamagedState("it is larger than " + std::to_string(maxStateBytes) + " bytes");
        if (!file.open(QIODevice::ReadOnly))
            throw DamagedState(file.errorString().toStdString());
        const QByteArray text = file.readAll();
        applyStateDocument(parseState(text));
        // Set only once the document has been applied. A save that follows without a change then
        // usually finds the same text and leaves the disk alone.
        m_savedState = text;
    } catch (const std::exception &error) {
        complain(QStringLiteral("the state file %1 cannot be read (%2); starting from the seed")
                     .arg(file.fileName(), QString::fromUtf8(error.what())));
    }
}

void BackendServer::saveStateIfChanged() {
    if (m_options.stateDir.isEmpty())
        return;
    // The whole state is serialised on each call and compared as text, so callers need not track
    // what changed; the cost grows with the state, but the disk is touched only on a difference.
    const QByteArray text = QByteArray::fromStdString(stateDocument().dump(2)) + '\n';
    if (text == m_savedState)
        return;
    // The result is not looked at: if the folder can't be made, opening the file in it fails and
    // is reported below.
    QDir().mkpath(m_options.stateDir);
    // It holds passwords and session tokens.
    QSaveFile file(stateFilePath());
    if (!writeWhole(file, text)) {
        complain(QStringLiteral("cannot write the state file %1: %2")
                     .arg(file.fileName(), file.errorString()));
        // Leaves before m_savedState is updated, so the next call still sees a difference.
        return;
    }
    m_savedState = text;
}

void BackendServer::keepTicketImageFile(const QString &servedPath,
                                        const QByteArray &content) const {
    if (m_options.stateDir.isEmpty())
        return;
    const QString path = ticketImageFilePath(servedPath);
    // Creates the state folder as well when it is missing, since an image may be kept before the
    // state file is first written.
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!writeWhole(file, content))
        complain(QStringLiteral("cannot keep the ticket image %1: %2")
                     .arg(file.fileName(), file.errorString()));
}

} // namespace vendorsim
