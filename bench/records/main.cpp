// Record reading: a large backend reply, the exit-location list with 2,000 entries, read into its
// records, against nlohmann's own parse of the same bytes.
#include "bench/benchmarkrun.h"
#include "bench/figures.h"

#include "app/api/models/records.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

constexpr int entryCount = 2000;

// The reply as the backend sends it: the envelope around the list, every entry with all of its
// fields as the location list carries them.
const std::string &replyBytes() {
    // Built once, on the first call, which each benchmark makes before its timed loop, so building
    // the text costs no measured time. Both benchmarks and main share the same bytes.
    static const std::string bytes = [] {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        const char *continents[] = {"Europe", "Asia", "North America", "South America", "Oceania"};
        for (int i = 0; i < entryCount; ++i) {
            const std::string n = std::to_string(i);
            nlohmann::ordered_json point = nlohmann::ordered_json::object();
            point["city"] = "City " + n;
            point["cityCode"] = "C" + n;
            point["countryCode"] = "DE";
            point["country"] = "Germany";
            // The remainder must match the five names above: entry 7 takes index 2, "North
            // America".
            point["continent"] = continents[i % 5];
            point["QNodeCode"] = "node-" + n;
            point["description"] = "Exit location number " + n;
            // Every seventh entry, starting with entry 0, is offline; the others are online.
            point["status"] = i % 7 ? "online" : "offline";
            point["iconUrl"] = "https://127.0.0.1/icons/" + n + ".png";
            point["plat"] = "windows";
            point["pickUpPoint"] = "pp-" + std::to_string(i % 40);
            point["routerName"] = "router-" + std::to_string(i % 40);
            // Splitting at 250 keeps both last parts of the address below 256: entry 1999 gives
            // 10.0.7.249.
            point["outBound"] = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
            nlohmann::ordered_json address = nlohmann::ordered_json::object();
            address["ip"] = point["outBound"];
            address["isp"] = "Example Net";
            address["pingPort"] = "8443";
            address["port"] = "443";
            // Two equal addresses per entry make 4,000 nested objects for the reader to walk.
            point["ipInfo"] = nlohmann::ordered_json::array({address, address});
            point["isShowContinent"] = true;
            list.push_back(point);
        }
        nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
        envelope["code"] = "0";
        envelope["msg"] = "success";
        envelope["requestId"] = "bench";
        envelope["success"] = true;
        envelope["data"] = list;
        return envelope.dump();
    }();
    return bytes;
}

void rawParse(benchmark::State &state) {
    const std::string &bytes = replyBytes();
    for (auto _ : state) {
        // Objects here are sorted by key, while recordReading parses into the ordered variant, so
        // the printed ratio covers that difference as well as the records.
        nlohmann::json value = nlohmann::json::parse(bytes);
        benchmark::DoNotOptimize(value);
    }
    // The total over all iterations, from which the library derives the throughput it reports.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// What the client does with a reply: decode it, then read it into its records.
void recordReading(benchmark::State &state) {
    const std::string &bytes = replyBytes();
    for (auto _ : state) {
        const nlohmann::ordered_json value = nlohmann::ordered_json::parse(bytes);
        app::DropOffPointListEnvelope envelope = app::dropOffPointListEnvelopeFromJson(value);
        // The presence check must come first, as the size is read through data. A short or absent
        // list would otherwise pass for a fast reading.
        if (!envelope.data || envelope.data->size() != entryCount)
            state.SkipWithError("the list was not read whole");
        benchmark::DoNotOptimize(envelope);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// The function names become the benchmark names that main looks up, so renaming one means changing
// its string there too.
BENCHMARK(rawParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(recordReading)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv) {
    const auto times = bench::runBenchmarks(&argc, argv);
    const double raw = bench::nanosFor(times, "rawParse");
    const double records = bench::nanosFor(times, "recordReading");
    // Both times are divisors below, so no figure is printed unless both are positive.
    if (raw <= 0 || records <= 0)
        return 1;
    const double megabytes = double(replyBytes().size()) / 1e6;
    // Nanoseconds become seconds first: 1 MB in 10,000,000 ns is 0.01 s, or 100 MB/s.
    bench::printValue("raw parse of the 2,000-entry reply", megabytes / (raw / 1e9), "MB/s");
    bench::printValue("record reading of the 2,000-entry reply", megabytes / (records / 1e9),
                      "MB/s");
    // Rates are the inverse of times, so raw time goes on top: 10 ms raw against 20 ms for records
    // gives 0.5, just on the target.
    bench::printAtLeast("record reading / raw parse rate", raw / records, 0.5, "x");
    return 0;
}
