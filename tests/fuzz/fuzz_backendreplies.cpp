// Backend replies: the bounded parse every reply goes through, every reader of the record registry
// with the writer of the chosen type, and the decoding of a reply into an ApiResult, a success and
// a refusal alike. The first byte picks the record type; the rest is the reply body.

#include "tests/fuzz/fuzzsupport.h"
#include "tests/fuzz/recorderrors.h"

#include "app/api/models/records.h"
#include "app/api/requestfailure.h"
#include "app/api/requestpipeline.h"

#include <any>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const QStringList types = app::modelFactories().typeNames();
    if (size == 0)
        return 0;
    const QString &chosen = types.at(data[0] % types.size());
    const std::string_view body(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::optional<nlohmann::ordered_json> value = app::parseBoundedJson(body);
    if (!value)
        return 0;

    // What the request log shows of it.
    (void)app::maskedJsonText(*value);
    (void)app::jsonValueText(*value);

    for (const QString &type : types) {
        fuzz::expectingRecordErrors([&] {
            const std::any record = (*app::modelFactories().reader(type))(*value);
            if (type != chosen)
                return;
            const nlohmann::ordered_json written = app::modelWriters().at(type)(record);
            (void)written.dump();
        });
    }
    for (const char *scalar : {"String", "int", "double", "bool", "DateTime", "Map"}) {
        (void)app::tryConvertJsonValue(*value, QString::fromLatin1(scalar));
        (void)app::tryConvertIpJsonValue(*value, QString::fromLatin1(scalar));
    }
    (void)app::tryConvertJsonValue(*value, chosen);
    (void)app::tryConvertIpJsonValue(*value, chosen);

    app::HttpReply reply;
    reply.statusCode = 200 + data[0] % 4;
    reply.data = *value;
    (void)app::toHttpResult(reply);
    reply.statusCode = 400 + data[0] % 104;
    const app::ApiResult refused = app::toErrorResult(app::RequestFailure(
        app::RequestFailureKind::badResponse, QStringLiteral("refused"), reply));
    (void)refused.isSuccess();
    return 0;
}
