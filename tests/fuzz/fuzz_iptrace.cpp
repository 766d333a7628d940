// The outbound address: the trace page's text, and the address records of the backend's answer
// and of the kept "ipInfo" preference, read as the diagnostics read them.

#include "tests/fuzz/fuzzsupport.h"
#include "tests/fuzz/recorderrors.h"

#include "app/api/models/records.h"
#include "app/diagnostics/ipinfo.h"
#include "app/frame/preferencestore.h"
#include "tests/fakes/awaittask.h"

#include <qcoro/qcorotask.h>

#include <string_view>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    fakes::awaitDone(app::loadPreferenceStore());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size).toByteArray();
    const QString text = QString::fromUtf8(bytes);

    const app::TraceRecord trace = app::diagnostics::parseTraceText(text);
    (void)app::toJson(trace).dump();
    (void)app::diagnostics::traceReportsIpv6(text);

    const std::optional<nlohmann::ordered_json> body =
        app::parseBoundedJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (body) {
        fuzz::expectingRecordErrors([&] {
            const app::IpRangeInfo range = app::ipRangeInfoFromJson(*body);
            (void)app::diagnostics::carrierEnglishName(range.isp);
        });
        for (const QString &type : app::ipModelFactories().typeNames())
            fuzz::expectingRecordErrors([&] { (void)(*app::ipModelFactories().reader(type))(*body); });
    }

    // The kept answer is read back at the next start, whatever the file holds.
    app::preferenceStore().put(QString::fromLatin1(app::preferencekey::ipInfo), text);
    if (const auto cached = app::diagnostics::readCachedIpInfo())
        (void)app::toJson(*cached).dump();
    return 0;
}
