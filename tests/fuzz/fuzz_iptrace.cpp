// The outbound address: the trace page's text, and the address records of the backend's answer
// and of the kept "ipInfo" preference, read as the diagnostics read them. Each field the trace
// record keeps is the value of the last line that gave that key with a single "=", and a field
// without such a line stays empty; every address record read, written and read again is the same
// record; a kept answer, kept again as the client keeps one, reads back the same.

#include "tests/fuzz/fuzzsupport.h"
#include "tests/fuzz/recordchecks.h"
#include "tests/fuzz/recorderrors.h"

#include "app/api/models/records.h"
#include "app/diagnostics/ipinfo.h"
#include "app/frame/preferencestore.h"
#include "tests/fakes/awaittask.h"

#include <qcoro/qcorotask.h>

#include <string_view>

namespace {

// The value the trace page gave for `key`: the last line "key=value" (one "=" only), else empty.
QString givenTraceValue(const QString &text, const QString &key) {
    QString value;
    for (const QString &line : text.split(u'\n')) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || line.indexOf(u'=', equals + 1) >= 0)
            continue;
        if (QStringView(line).first(equals) == key)
            value = line.sliced(equals + 1);
    }
    return value;
}

void checkTraceRecord(const QString &text) {
    const app::TraceRecord trace = app::diagnostics::parseTraceText(text);
    const nlohmann::ordered_json written = app::toJson(trace);
    if (written.size() != 16)
        fuzz::fail("the trace record does not write its sixteen fields");
    for (const auto &field : written.items()) {
        const QString key = QString::fromStdString(field.key());
        if (!field.value().is_string() ||
            QString::fromStdString(field.value().get<std::string>()) != givenTraceValue(text, key))
            fuzz::fail("the trace record's " + field.key() + " is not the value the page gave");
    }
    // The answer names an IPv6 address only where a line of the page does.
    if (app::diagnostics::traceReportsIpv6(text)) {
        bool named = false;
        for (const QString &line : text.split(u'\n'))
            named = named || (line.startsWith(QLatin1String("ip")) &&
                              line.section(u'=', 1, 1).contains(u':'));
        if (!named)
            fuzz::fail("an IPv6 address was seen in a trace without one");
    }
}

void checkKeptAnswer(const QString &text) {
    const QString key = QString::fromLatin1(app::preferencekey::ipInfo);
    app::preferenceStore().put(key, text);
    const std::optional<app::OutboundIpInfo> cached = app::diagnostics::readCachedIpInfo();
    if (!cached)
        return;
    // As fetchIpInfo keeps an answer it took.
    app::preferenceStore().put(key, QString::fromStdString(app::toJson(*cached).dump()));
    if (app::diagnostics::readCachedIpInfo() != cached)
        fuzz::fail("a kept address, kept again, reads back otherwise");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    fakes::awaitDone(app::loadPreferenceStore());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size).toByteArray();
    const QString text = QString::fromUtf8(bytes);
    checkTraceRecord(text);

    const std::optional<nlohmann::ordered_json> body =
        app::parseBoundedJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (body) {
        fuzz::expectingRecordErrors([&] {
            const app::IpRangeInfo range = app::ipRangeInfoFromJson(*body);
            (void)app::diagnostics::carrierEnglishName(range.isp);
        });
        for (const QString &type : app::ipModelFactories().typeNames())
            fuzz::checkRecordRoundTrip(app::ipModelFactories(), type, *body);
    }

    // The kept answer is read back at the next start, whatever the file holds.
    checkKeptAnswer(text);
    return 0;
}
