// The service's socket: a received chunk as the client splits and handles it (one reply, several
// in one chunk, or a death notice), and the start message built from the fields that reach it. The
// input is cut at NUL bytes: the chunk first, then the start message's fields.

#include "tests/fuzz/fuzzsupport.h"

#include "app/core/coreserviceclient.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

QString field(const QList<QByteArray> &parts, int index) {
    return index < parts.size() ? QString::fromUtf8(parts.at(index)) : QString();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    app::CoreServiceClient::instance().configure(
        QStringLiteral("Quendral"), QStringLiteral("vantoqor"), fuzz::sandboxPath(), [] {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QList<QByteArray> parts = fuzz::splitInput(fuzz::bytesOf(data, size), '\0', 14);
    // The pieces of a chunk are the chunk itself, cut only where a reply follows a success:
    // nothing is lost or doubled on the way.
    if (app::splitServiceReplies(parts.first()).join() != parts.first()) {
        std::fprintf(stderr, "the pieces of a chunk do not make up the chunk\n");
        std::abort();
    }
    app::CoreServiceClient::instance().handleServiceReply(parts.first());

    app::StartMessageInput input;
    if (parts.size() > 1)
        input.processName = field(parts, 1);
    input.key = field(parts, 2);
    input.isProxy = size % 2 == 1;
    input.proxyPort = field(parts, 3);
    input.interfaceName = field(parts, 4);
    input.configDir = field(parts, 5);
    input.velonetConfig = field(parts, 6);
    input.tunnelIpv4Address = field(parts, 7);
    input.tunnelIpv6Address = field(parts, 8);
    input.adapterName = field(parts, 9);
    input.batPath = field(parts, 10);
    if (parts.size() > 11)
        input.fakeIpRange = field(parts, 11);
    if (parts.size() > 12)
        input.domainSuffixes = field(parts, 12).split(QLatin1Char(','));
    const QString message = app::CoreServiceClient::buildStartMessage(input);
    // The service decodes the message as one JSON object; anything else would fail every start.
    const nlohmann::json decoded = nlohmann::json::parse(message.toStdString(), nullptr, false);
    if (!decoded.is_object()) {
        std::fprintf(stderr, "the start message is not a JSON object\n");
        std::abort();
    }
    return 0;
}
