// The browser sign-in's callback: the URL the web-authentication window answers, checked as the
// sign-in checks it. The session is signed in already, so a callback the check takes ends in the
// refusal of a second sign-in rather than in requests to the backend. The first byte chooses:
// bit 0 whether the rest is the callback text itself, or a token and a type cut at a NUL byte
// that are put into a callback here, percent-encoded; bits 1 and 2 whether that callback has the
// right host and path.
//
// A built callback is taken exactly when its host and path are right and both its token and type
// are not empty; whatever the text, the check ends in one of its own failures, and its message
// never carries a part of the callback (which holds the base token) into the log.

#include "tests/fuzz/fuzzsupport.h"

#include "app/account/signinerrors.h"
#include "app/account/websignin.h"
#include "app/frame/sessionstate.h"
#include "tests/fakes/awaittask.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

namespace {

using app::account::SignInFailure;
using app::account::SignInRejected;

const QString hostOrPathError = QStringLiteral("host or path error");
const QString missingParameter = QStringLiteral("baseToken or type is null");

enum class Outcome { taken, wrongPlace, missingParameter };

Outcome checkCallback(const QString &callback) {
    try {
        fakes::awaitDone(
            app::account::WebSignInService::instance().handleWebSignInCallback(callback));
    } catch (const SignInRejected &) {
        return Outcome::taken;
    } catch (const SignInFailure &failure) {
        if (failure.message() == hostOrPathError)
            return Outcome::wrongPlace;
        if (failure.message() == missingParameter)
            return Outcome::missingParameter;
        fuzz::fail("a callback failed with another message: " + failure.message().toStdString());
    }
    fuzz::fail("a callback went on to sign in while signed in");
}

QString encoded(const QByteArray &part) {
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(part)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    fuzz::signInAccount();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    app::SessionState::instance().signState() = app::SignState::signIn();
    const QByteArrayView rest = fuzz::bytesOf(data + 1, size - 1);
    if (data[0] & 1) {
        (void)checkCallback(QString::fromUtf8(rest));
        return 0;
    }

    const QList<QByteArray> parts = fuzz::splitInput(rest, '\0', 2);
    const QByteArray token = parts.first();
    const QByteArray type = parts.value(1);
    const bool rightHost = (data[0] & 2) == 0;
    const bool rightPath = (data[0] & 4) == 0;
    const QString callback = QStringLiteral("vantoqor://") +
                             (rightHost ? QStringLiteral("auth") : QStringLiteral("login")) +
                             (rightPath ? QStringLiteral("/callback") : QStringLiteral("/other")) +
                             QStringLiteral("?token=") + encoded(token) + QStringLiteral("&type=") +
                             encoded(type);
    const Outcome expected = !(rightHost && rightPath)           ? Outcome::wrongPlace
                             : token.isEmpty() || type.isEmpty() ? Outcome::missingParameter
                                                                 : Outcome::taken;
    if (checkCallback(callback) != expected)
        fuzz::fail("the callback " + callback.toStdString() + " was judged otherwise");
    return 0;
}
