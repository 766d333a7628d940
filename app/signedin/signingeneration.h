#pragma once

#include <QtGlobal>

namespace app::signedin {

// Which sign-in a piece of work was begun for. The count moves on whenever the sign state leaves
// signIn, so work that waits (the init data, the push channel) can tell afterwards whether the
// sign-in it began for still holds, even when the user has signed in again meanwhile.
[[nodiscard]] quint64 currentSignIn();

// The user is signed in and has not signed out since `signIn` was read.
[[nodiscard]] bool signInHolds(quint64 signIn);

} // namespace app::signedin
