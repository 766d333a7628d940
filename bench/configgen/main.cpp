// Configuration generation: generateConfig with a group-rule document of 1,000 rules, the other
// inputs from the fixtures, every reply served from memory by the backend stand-in and the trace
// page of this process. The composition alone (handleConfig) and each fetch alone show where a
// call's time goes.
#include "bench/benchmarkrun.h"
#include "bench/figures.h"

#include "tests/api/backendfixture.h"
#include "tests/coreconfig/generationsetup.h"
#include "tests/diagnostics/tracepage.h"
#include "tests/fakes/awaittask.h"

#include "app/coreconfig/configgeneration.h"
#include "app/coreconfig/install.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/localization/translator.h"

#include <QCoreApplication>
#include <QFile>

#include <string>

using nlohmann::ordered_json;
namespace cc = app::coreconfig;

namespace {

// The three counts add up to the 1,000 rules named in the figure's label in main; a change to one
// has to be made up in another, or in the label.
constexpr int defaultRuleCount = 600;
constexpr int companyRuleCount = 300;
constexpr int userRuleCount = 100;

// Ends the program through qFatal when the file can't be opened, so a benchmark never runs on
// empty input. The directory is a string literal set at build time and joined to the slash by the
// compiler.
ordered_json fixture(const char *name) {
    QFile file(QStringLiteral(PLIMOX_CORECONFIG_FIXTURES "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return ordered_json::parse(file.readAll().toStdString());
}

// 1,000 rules of every kind the document carries.
ordered_json thousandRules() {
    ordered_json rules = ordered_json::object();
    ordered_json company = ordered_json::array();
    for (int i = 0; i < companyRuleCount; ++i)
        company.push_back("DOMAIN-SUFFIX,corp" + std::to_string(i) + ".example,DIRECT");
    ordered_json defaults = ordered_json::array();
    const char *kinds[] = {"DOMAIN,ads%d.example,REJECT", "IP-CIDR,10.%d.0.0/16,DIRECT",
                           "DOMAIN-KEYWORD,video%d,PROXY", "GEOSITE,site%d,DIRECT"};
    for (int i = 0; i < defaultRuleCount - 1; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, kinds[i % 4], i % 250);
        defaults.push_back(text);
    }
    // Takes the place the loop leaves free by stopping one short: 599 generated lines and this one
    // make 600. It stays last because it matches whatever the lines before it did not.
    defaults.push_back("MATCH,smart");
    ordered_json user = ordered_json::array();
    const char *zones[] = {"HK01", "US01", "JP01", "DE01"};
    // Zone and city both follow i % 4, so a zone keeps one city throughout: i = 5 gives US01,
    // "City 1", "user5.example" and the type Domain.
    for (int i = 0; i < userRuleCount; ++i) {
        ordered_json rule = ordered_json::object();
        rule["accelerateZone"] = zones[i % 4];
        rule["description"] = "user" + std::to_string(i) + ".example";
        rule["ruleType"] = i % 2 ? "Domain" : "Domain Keyword";
        rule["city"] = "City " + std::to_string(i % 4);
        user.push_back(rule);
    }
    rules["companyRule"] = company;
    rules["defaultRule"] = defaults;
    rules["userRule"] = user;
    rules["groupID"] = 7;
    rules["version"] = 3;
    return rules;
}

// The stand-in keeps the reply and serves it from memory.
void serveEncrypted(const QString &path, const ordered_json &payload) {
    // The reply is built once, at this call, so its cost stays out of the timed loops.
    BackendFixture::instance().server().setFault(path, generationsetup::encryptedReply(payload));
}

QCoro::Task<bool> noIpv6() {
    co_return false;
}

QCoro::Task<QString> fixedClientVersion() {
    co_return QStringLiteral("Board Maker_windows_10.0.19045/Plimo X_2.6.0");
}

// The machine as generation sees it, the same for every call.
void installMachine() {
    // The environment is handed out by reference, so these assignments change what later
    // generateConfig calls see. main makes them after installGeneration, which therefore can't
    // overwrite them.
    cc::GenerationEnvironment &environment = cc::generationEnvironment();
    environment.isPortFree = [](int) { return true; };
    environment.defaultGatewayIp = [] { return QStringLiteral("10.0.0.1"); };
    environment.isCellularNetwork = [] { return false; };
    environment.hasIpv6Connectivity = &noIpv6;
    environment.clientVersion = &fixedClientVersion;
    environment.coreLogPath = [] { return QStringLiteral("/data/PlimoX/Core/logs/vantoqor.log"); };
}

// The stand-in's journal and the log grow with every call; a long run keeps them small.
void keepSmall(std::size_t &calls) {
    // The caller owns the counter, so it starts at 0 with each run of a benchmark function, and a
    // run of fewer than 100 calls clears nothing. The clearing happens inside the timed loop, its
    // cost spread over 100 calls.
    if (++calls % 100 == 0) {
        BackendFixture::instance().server().clearJournal();
        BackendFixture::instance().clearLog();
    }
}

void generateConfig(benchmark::State &state) {
    const app::DropOffPoint location = app::dropOffPointFromJson(fixture("location.json"));
    std::size_t size = 0;
    std::size_t calls = 0;
    for (auto _ : state) {
        const QString document =
            fakes::awaitTask(cc::generateConfig(app::ConnectType::strategy, location));
        // Overwritten on each pass; the counter below reports the length of the last document, in
        // UTF-16 units.
        size = std::size_t(document.size());
        benchmark::DoNotOptimize(document);
        keepSmall(calls);
    }
    state.counters["document_chars"] = double(size);
}

void composeOnly(benchmark::State &state) {
    // All inputs are parsed before the loop, so the time holds no fetch and no decoding of the
    // replies.
    const app::DropOffPoint location = app::dropOffPointFromJson(fixture("location.json"));
    const app::RemoteCoreConfig entry = app::remoteCoreConfigFromJson(fixture("entryconfig.json"));
    const app::GroupRules rules = app::groupRulesFromJson(thousandRules());
    for (auto _ : state) {
        const QString document =
            fakes::awaitTask(cc::handleConfig(app::ConnectType::strategy, location, entry, rules,
                                              QStringLiteral("192.168.66.1/24"), false));
        benchmark::DoNotOptimize(document);
    }
}

// Each of the three fetches alone, as generateConfig makes them.
template <typename Fetch>
void timeFetch(benchmark::State &state, Fetch fetch, const char *missing) {
    std::size_t calls = 0;
    for (auto _ : state) {
        // A failed fetch marks the run as an error. KeepingReporter stores no time for such a run,
        // nanosFor then answers -1, and main leaves the figure out.
        if (!fakes::awaitTask(fetch()))
            state.SkipWithError(missing);
        keepSmall(calls);
    }
}

void fetchAddress(benchmark::State &state) {
    timeFetch(
        state, [] { return cc::PublicAddressService::instance().fetchIpInfo(); }, "no address");
}

void fetchEntryConfig(benchmark::State &state) {
    timeFetch(
        state,
        [] { return cc::EntryConfigService::instance().fetchEntryConfig(QStringLiteral("DE")); },
        "no entry-point configuration");
}

void fetchGroupRules(benchmark::State &state) {
    timeFetch(
        state,
        [] { return cc::GroupRulesService::instance().fetchGroupRules(QStringLiteral("DE")); },
        "no group rules");
}

// The function names become the benchmark names that main looks up as strings, so a rename has to
// be made in both places. The unit only shapes the console report, as the reporter converts to
// nanoseconds.
BENCHMARK(generateConfig)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(composeOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(fetchAddress)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(fetchEntryConfig)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(fetchGroupRules)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    // Lives until main returns, because the address fetches need the page while the benchmarks
    // run.
    TracePage page;
    // The trace page's address joins the settings before anything reads them.
    BackendFixture::overrideSetting("ipTraceUrl", page.url().toString());

    (void)BackendFixture::instance();
    generationsetup::installGeneration();
    BackendFixture::instance().signInDemoAccount();
    installMachine();
    // Both replies carry the same data that composeOnly parses directly, which keeps its time
    // comparable with the whole call. They must be in place before runBenchmarks.
    serveEncrypted(QStringLiteral("/vantoClient/api/c-end/pick-up-points/config"),
                   fixture("entryconfig.json"));
    serveEncrypted(QStringLiteral("/vantoClient/api/groupRule/getV3"), thousandRules());

    const auto times = bench::runBenchmarks(&argc, argv);
    // The library appends the minimum time to the name, as in "generateConfig/min_time:2.000",
    // hence the lookup by prefix. None of the five names may begin another.
    const double whole = bench::nanosFor(times, "generateConfig");
    const double compose = bench::nanosFor(times, "composeOnly");
    // Also reached when a command-line filter leaves generateConfig out: its time is then -1 and
    // no figure is printed.
    if (whole <= 0)
        return 1;
    // Nanoseconds to milliseconds: 4,200,000 prints as 4.20 and meets the target of 5.00. A missed
    // target shows only in the printed line; the exit code stays 0.
    bench::printAtMost("generateConfig with 1,000 rules", whole / 1e6, 5.0, "ms per call");
    if (compose > 0)
        bench::printValue("of which composing the document", compose / 1e6, "ms per call");
    const std::pair<const char *, const char *> fetches[] = {
        {"fetchAddress", "of which fetching the outbound address"},
        {"fetchEntryConfig", "of which fetching the entry-point configuration"},
        {"fetchGroupRules", "of which fetching the group rules"}};
    for (const auto &[benchmarkName, figure] : fetches) {
        // A fetch that failed or was filtered out has a negative time and is passed over without
        // failing the program.
        if (const double nanos = bench::nanosFor(times, benchmarkName); nanos > 0)
            bench::printValue(figure, nanos / 1e6, "ms per call");
    }
    return 0;
}
