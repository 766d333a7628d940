#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace app {

// The outcome of one backend request. Request functions answer it and never throw for network or
// backend failures.
struct ApiResult {
    // "success" after an HTTP 2xx reply, the backend's code after an error reply that carries an
    // envelope, absent otherwise.
    std::optional<QString> status;
    QString message;
    // The decoded reply body: a JSON object for the backend, a JSON string for a body that is not
    // JSON; absent when no reply came.
    std::optional<nlohmann::ordered_json> data;
    // The HTTP status of the reply; 0 when no reply came.
    int httpStatus = 0;

    // The HTTP level only: a 2xx reply whose envelope says success false is still a success.
    [[nodiscard]] bool isSuccess() const { return status == QStringLiteral("success"); }
};

[[nodiscard]] inline bool isSuccess(const ApiResult &result) {
    return result.isSuccess();
}

} // namespace app
