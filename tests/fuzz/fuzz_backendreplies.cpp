// Backend replies: the bounded parse every reply goes through, every reader of the record registry,
// and the decoding of a reply into an ApiResult, a success and a refusal alike. The first byte
// picks a record type; the rest is the reply body. The chosen type's record, once read, must write
// a document that reads back as the same record: a writer that drops or alters a field, or a reader
// that misreads what the writer wrote, fails the target.

#include "tests/fuzz/fuzzsupport.h"
#include "tests/fuzz/recordchecks.h"
#include "tests/fuzz/recorderrors.h"

#include "app/api/models/records.h"
#include "app/api/requestfailure.h"
#include "app/api/requestpipeline.h"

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
        if (type == chosen)
            continue;
        fuzz::expectingRecordErrors([&] { (void)(*app::modelFactories().reader(type))(*value); });
    }
    fuzz::checkRecordRoundTrip(app::modelFactories(), chosen, *value);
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
