// Cost of the report pipeline against the bare limit of the same work, of the
// web-service client against bare libcurl and of the hub client against bare
// libmosquitto, measured side by side in one process. Ratios are the result;
// absolute times depend on the machine. Report times are taken with the heap
// accounting off (counting each allocation slows allocation-heavy work more
// than the rest); allocations and peaks come from rounds of their own.
//
// Usage: telemetry_bench [--quick] [--soak PASSES] [--stage NAME EVENTS PASSES]
//   --quick    fewer repetitions (a smoke run)
//   --soak N   only the soak: N passes of a 10-event report, heap held every N/10
//   --stage    only one stage (bare, generation, validation or mediation), for a profiler

#include <curl/curl.h>
#include <mosquitto.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <time.h>

#include <nlohmann/json.hpp>

#include "app/filter_operational_events.h"
#include "app/operational_report_composition.h"
#include "bench/bench_allocations.h"
#include "device/get_network_interactor.h"
#include "device/location_iface.h"
#include "device/modem_ident_iface.h"
#include "device/signal_strength_iface.h"
#include "foundation/curl_data_transfer.h"
#include "foundation/ws_parameters.h"
#include "hub/mqtt_hub_client_factory.h"
#include "tests/support/broker_runner.h"
#include "tests/support/local_http_server.h"
#include "tests/support/plain_hub_settings.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Rows of results go here. main points it at a duplicate of the original standard output before
// stdout is reopened on /dev/null; until then it is stdout itself.
FILE* table = stdout; // standard output itself goes to /dev/null, as in the daemon

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the vector by value, so sorting leaves the caller's samples alone. For an even count it
// picks the upper middle value, so {1,2,3,4} gives 3, and an empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// ---------------------------------------------------------------- the report

const char* kSchema = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object",
  "required": ["Serial#", "BoardId#", "CreatedDateTime", "Connection", "MachineMeter", "RecordedEvents"],
  "allOf": [{"$ref": "file://EVENTS"}],
  "properties": {
    "Serial#": {"type": "string"}, "BoardId#": {"type": "string"},
    "CreatedDateTime": {"type": "string"},
    "Connection": {
      "type": "object",
      "properties": {
        "Type": {"type": "string"}, "IMEI": {"type": "string"}, "ICCID": {"type": "string"},
        "SignalStrengthDbm": {"type": "object", "properties": {"Current": {"type": "integer"}}}
      }
    },
    "BaseStations": {"type": "array"}, "WifiAccessPoints": {"type": "array"},
    "MachineMeter": {"type": "integer"}, "FilesStoredOnDevice": {"type": "integer"},
    "Hours": {"type": "number"}, "Software": {"type": "object"}
  }
})";

// The event definitions live in their own file, as on the board.
const char* kEventsSchema = R"({
  "properties": {
    "RecordedEvents": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["UUID", "Name", "Code", "Severity", "IsActive", "StartTime"],
        "properties": {
          "UUID": {"type": "string"}, "Name": {"type": "string"}, "Code": {"type": "integer"},
          "Severity": {"enum": ["Info", "Warning", "Fault"]}, "IsActive": {"type": "boolean"},
          "StartTime": {"type": "string"}, "EndTime": {"type": "string"}, "Value": {"type": "number"},
          "Unit": {"type": "string"}, "Source": {"type": "string"}, "Count": {"type": "integer"}
        }
      }
    }
  }
})";

// One recorded event of about 280 bytes.
json event(int index)
{
    // 40 bytes hold the 24-character prefix, twelve zero-padded digits and the terminator.
    // snprintf truncates rather than overflows if an index needs more digits.
    char uuid[40];
    std::snprintf(uuid, sizeof(uuid), "3f2b6c1e-9a4d-4c1b-8e2f-%012d", index);
    // The modulo fields vary each event by its index: index 15 gives Code 1015, Severity Fault,
    // IsActive true, Value 187.5 and Count 1.
    return {{"UUID", uuid},
            {"Name", "Hydraulic pressure low on main circuit"},
            {"Code", 1000 + index % 97},
            {"Severity", index % 3 == 0 ? "Fault" : "Warning"},
            {"IsActive", index % 5 == 0},
            {"StartTime", "2026-12-12T10:15:30.125Z"},
            {"EndTime", "2026-12-12T10:17:02.500Z"},
            {"Value", 182.5 + index % 10},
            {"Unit", "bar"},
            {"Source", "Main pump controller, left side"},
            {"Count", index % 7}};
}

json parametersData()
{
    // Shared by the web-service replies and the bare-limit parts, so both sides of the comparison
    // carry the same parameters.
    json general = {{"Serial", "SN-20261212-0042"}, {"MachineMeter", "123456"}, {"BoardID", "b0a7d1"},
                    {"Model", "ZX-400"}, {"Language", "en"}};
    json telemetry = {{"EventTimestampFormatUTC", "true"}, {"IMEI", "352099001761481"},
                      {"ICCID", "8901260882310000000"}, {"CellRegistrationStatus", "1"},
                      {"OperationalReportPeriod", 3600}};
    json software = {{"Main", "4.2.17"}, {"Hmi", "2.9.3"}, {"Boot", "1.0.8"}};
    return {{"General", general}, {"Telemetry", telemetry}, {"Software", software}, {"Hours", 15234.5}};
}

// A Location_Iface whose scan writes the fragment it was built with and returns 0, so a scan does
// no device work.
class Fixed_Location : public Location_Iface {
public:
    explicit Fixed_Location(std::string fragment) : fragment_(std::move(fragment)) {}
    int scan(Report_Document& out) override
    {
        out.setData(fragment_);
        return 0;
    }

private:
    std::string fragment_;
};

// The signal and modem answers are fixed fragments identical to the texts in the rig's bare-limit
// parts, so both sides of the comparison merge the same data.
class Fixed_Signal : public Signal_Strength_Iface {
public:
    int getSignalStrength(Report_Document& out) override
    {
        out.setData(R"({"Connection":{"SignalStrengthDbm":{"Current":-81}}})");
        return 0;
    }
};

class Fixed_Modem : public Modem_Ident_Iface {
public:
    int getModemIdent(Report_Document& out) override
    {
        out.setData(R"({"Connection":{"ICCID":"8901260882310000000","IMEI":"352099001761481"}})");
        return 0;
    }
};

// These scan fragments feed both the rig's two Fixed_Location scanners and its bare-limit parts.
const char* kCellScan =
    R"({"BaseStations":[{"mcc":262,"mnc":1,"lac":4711,"cid":112233,"rssi":-81}]})";
const char* kWifiScan =
    R"({"WifiAccessPoints":[{"macAddress":"00:11:22:33:44:55","signalStrength":-60,"ssid":"plant"}]})";

// A local web service answering fixed replies, so that its own work stays small.
class Fixed_Web_Service {
public:
    // The setup callback captures this and reads replies_. replies_ is declared before server_, so
    // it is filled before server_ is constructed.
    explicit Fixed_Web_Service(std::vector<std::pair<std::string, std::string>> replies)
        : replies_(std::move(replies)), server_([this](httplib::Server& server) {
              for (const auto& [path, body] : replies_) {
                  // Each handler keeps a pointer to its body inside replies_. replies_ is only set
                  // in the constructor, so these pointers stay valid for the life of the object.
                  const std::string* reply = &body;
                  server.Get(path, [reply](const httplib::Request&, httplib::Response& response) {
                      // Sent from where it lies: no copy of the reply per request.
                      response.set_content_provider(
                          reply->size(), "application/json",
                          [reply](size_t offset, size_t length, httplib::DataSink& sink) {
                              return sink.write(reply->data() + offset, length);
                          });
                  });
              }
          })
    {
    }
    std::string host() const { return server_.host(); }
    int port() const { return server_.port(); }

private:
    std::vector<std::pair<std::string, std::string>> replies_;
    Local_Http_Server server_;
};

std::string base64(const std::string& bytes)
{
    // EVP_EncodeBlock writes four characters per started three-byte group plus a terminating NUL.
    // For 10 bytes that is 4 * 4 + 1 = 17, and the returned length, 16, trims the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// One operational report pipeline, composed as the service composes it, over
// a local web service serving `events` recorded events (one of them
// non-conforming when broken is set).
class Report_Rig {
public:
    // The composition receives pointers to the rig's own device members, so a rig is used in place
    // and must outlive every use of its report.
    Report_Rig(const std::string& schemaPath, int events, bool broken)
        : service_(replies(events, broken)), cell_(kCellScan), wifi_(kWifiScan),
          network_(nullptr, nullptr, nullptr, nullptr, nullptr), schema_(schemaPath)
    {
        Device_Identity identity("neloApp");
        identity.setSerial("SN-20261212-0042");
        identity.setBoardId("B0A7D1");
        const Web_Service_Address webService{service_.host(), service_.port()};
        Operational_Report_Devices devices;
        devices.cellScanner = &cell_;
        devices.wifiScanner = &wifi_;
        devices.signalStrength = &signal_;
        devices.modemIdent = &modem_;
        devices.counter = &counter_;
        devices.network = &network_;
        composition_ = std::make_unique<Operational_Report_Composition>(identity, webService, schema_, devices);
        // report_ is set once here. Every round of the benchmarks generates, validates and
        // compresses through this member.
        report_ = composition_->document();
        // Built from the schema's event-filter form and handed to filterOperationalEvents when a
        // report fails validation.
        schemaValidator_ = std::make_unique<Schema_Validator>(schema_.forEventFilter());

        // The same parts, as texts, for the bare limit.
        const json timestamp = {{"BoardId#", "B0A7D1"}, {"CreatedDateTime", "2026-12-12T16:00:00.000Z"},
                                {"Serial#", "SN-20261212-0042"}};
        // Ten JSON texts, the ones the composition gathers from its sources: identity and time,
        // cell and Wi-Fi scans, signal, modem, parameters, events, file count, meter and
        // connection type. The bare limit parses and merges these.
        parts_ = {timestamp.dump(), kCellScan, kWifiScan,
                  R"({"Connection":{"SignalStrengthDbm":{"Current":-81}}})",
                  R"({"Connection":{"ICCID":"8901260882310000000","IMEI":"352099001761481"}})",
                  parametersData().dump(), eventsData(events, broken).dump(),
                  R"({"FilesStoredOnDevice":0})", R"({"MachineMeter":123456})",
                  R"({"Connection":{"Type":"Cell"}})"};
    }

    Report_Document& report() { return report_; }
    const Schema_Validator& schemaValidator() const { return *schemaValidator_; }
    const std::vector<std::string>& parts() const { return parts_; }

private:
    static json eventsData(int events, bool broken)
    {
        json list = json::array();
        for (int i = 0; i < events; ++i) {
            list.push_back(event(i));
        }
        // The events > 0 guard keeps the index in range for an empty list. Otherwise the event at
        // events / 2 (50 of 100) gets a string where the events schema requires a boolean. That
        // makes it the one non-conforming event.
        if (broken && events > 0) {
            list[static_cast<std::size_t>(events / 2)]["IsActive"] = "maybe";
        }
        return {{"RecordedEvents", std::move(list)}};
    }

    static std::vector<std::pair<std::string, std::string>> replies(int events, bool broken)
    {
        // Both routes wrap their payload under a "data" key. The events route carries the same
        // list, broken or not, that parts_ holds.
        return {{"/parameters", json{{"data", parametersData()}}.dump()},
                {"/events", json{{"data", eventsData(events, broken)}}.dump()}};
    }

    Fixed_Web_Service service_;
    Fixed_Location cell_;
    Fixed_Location wifi_;
    Fixed_Signal signal_;
    Fixed_Modem modem_;
    Archive_Counter counter_;
    Get_Network_Interactor network_;
    Operational_Schema schema_;
    std::unique_ptr<Operational_Report_Composition> composition_;
    Report_Document report_;
    std::unique_ptr<Schema_Validator> schemaValidator_;
    std::vector<std::string> parts_;
};

// The least work that makes the same publishable text: parse the parts, one
// dump, deflate, Base64.
std::string bareLimit(const std::vector<std::string>& parts)
{
    // Merging is by top-level key, and a later part replaces an earlier one. The signal, modem and
    // connection-type parts each have a "Connection" key, so only the last one, holding Type,
    // remains in the merge.
    json merged = json::object();
    for (const std::string& text : parts) {
        json part = json::parse(text);
        for (auto& member : part.items()) {
            merged[member.key()] = std::move(member.value());
        }
    }
    const std::string text = merged.dump();
    // compressBound gives the largest size deflate can need, so the buffer always has room.
    // compress2 then sets size to the bytes it wrote, and the resize keeps only those.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string deflated(size, '\0');
    compress2(reinterpret_cast<Bytef*>(deflated.data()), &size,
              reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
              Z_DEFAULT_COMPRESSION);
    deflated.resize(size);
    return base64(deflated);
}

// One result row: the median milliseconds, the median allocations per run and the highest peak in
// KiB.
struct Sample {
    double ms = 0;
    double allocations = 0;
    double peakKiB = 0;
};

// Times and allocation counts are kept as lists so their medians can be taken. The peak keeps only
// its maximum over all tracked rounds.
struct Stage_Samples {
    std::vector<double> ms;
    std::vector<double> allocations;
    double peakKiB = 0;

    void addTime(double time) { ms.push_back(time); }
    void addUsage(const bench::Heap_Usage& usage)
    {
        allocations.push_back(static_cast<double>(usage.allocations));
        peakKiB = std::max(peakKiB, static_cast<double>(usage.peakBytes) / 1024.0);
    }
    Sample result() const { return {median(ms), median(allocations), peakKiB}; }
};

// Rounds after the timed ones that count the heap instead.
constexpr int kHeapRounds = 3;

// Runs work once: timed, or with its heap use counted (tracked).
template <typename Work>
void measure(Stage_Samples& samples, bool tracked, Work work)
{
    // A tracked run is never timed, so the cost of counting each allocation stays out of the
    // times.
    if (tracked) {
        bench::startHeapTracking();
        work();
        samples.addUsage(bench::stopHeapTracking());
        return;
    }
    const auto start = Clock::now();
    work();
    samples.addTime(millisecondsSince(start));
}

void printRow(int events, const char* stage, const Sample& sample, const Sample& limit)
{
    // Ratios are taken against the bare limit: with a limit of 2.0 ms and a sample of 5.0 ms the
    // ratio column shows 2.50. Allocations are shown per event and as a multiple of the limit's
    // count; that multiple is 0 when the limit made no allocations.
    std::fprintf(table, "%7d  %-34s %10.3f %7.2f %10.1f %7.2f %11.0f\n", events, stage, sample.ms,
                 sample.ms / limit.ms, sample.allocations / events,
                 limit.allocations > 0 ? sample.allocations / limit.allocations : 0.0, sample.peakKiB);
}

void benchReports(const std::string& schemaPath, bool quick)
{
    std::fprintf(table, "Report pipeline against the bare limit (parse the parts, one dump, deflate, "
                        "Base64), medians:\n");
    std::fprintf(table, "%7s  %-34s %10s %7s %10s %7s %11s\n", "events", "stage", "ms", "ratio",
                 "allocs/ev", "allocs×", "peak KiB");
    // For each size, a clean rig and a rig with one broken event are built once and reused by
    // every round.
    for (const int events : {10, 100, 1000, 10000}) {
        Report_Rig clean(schemaPath, events, false);
        Report_Rig broken(schemaPath, events, true);
        // Enough rounds at every size that the median holds still on a shared machine.
        int repetitions = events <= 10 ? 300 : events <= 100 ? 150 : events <= 1000 ? 30 : 21;
        if (quick) {
            // Quick runs take a tenth of the rounds, never fewer than 2: 300 becomes 30, 30
            // becomes 3 and 21 becomes 2.
            repetitions = std::max(2, repetitions / 10);
        }
        Stage_Samples limit, generation, validation, compression, pipeline, mediation;
        // Rounds run from 0 to repetitions + kHeapRounds inclusive. Round 0 warms up, rounds 1 to
        // repetitions are timed and the last kHeapRounds are tracked. With 300 repetitions that is
        // 304 rounds: 300 timed and 3 counted.
        for (int i = 0; i <= repetitions + kHeapRounds; ++i) {
            Stage_Samples scratch; // the first round warms up and is not counted
            // In round 0 every stage writes into the throwaway scratch, so cold caches and
            // first-time allocations stay out of the medians.
            const auto keep = [&](Stage_Samples& samples) -> Stage_Samples& {
                return i == 0 ? scratch : samples;
            };
            const bool tracked = i > repetitions;

            measure(keep(limit), tracked, [&] { bareLimit(clean.parts()); });

            Report_Document& report = clean.report();
            double total = 0;
            // In tracked rounds, all sums the three stages' allocations and keeps their highest
            // peak. In timed rounds, total sums their times. Either one becomes the pipeline row.
            bench::Heap_Usage all;
            // Unlike measure, step also adds each stage's figures to all or total, so the pipeline
            // row is built from the same runs as the separate rows.
            const auto step = [&](Stage_Samples& samples, const std::function<void()>& work) {
                if (tracked) {
                    bench::startHeapTracking();
                    work();
                    const bench::Heap_Usage usage = bench::stopHeapTracking();
                    keep(samples).addUsage(usage);
                    all.allocations += usage.allocations;
                    // Each stage starts its count at zero, so the pipeline's peak is the largest
                    // single stage's peak, not their sum.
                    all.peakBytes = std::max(all.peakBytes, usage.peakBytes);
                    return;
                }
                const auto start = Clock::now();
                work();
                const double ms = millisecondsSince(start);
                keep(samples).addTime(ms);
                total += ms;
            };
            // The three stages run in this order on the same report within each round.
            step(generation, [&] { report.generate(); });
            step(validation, [&] {
                if (report.validate() != 0) std::fprintf(stderr, "bench: a clean report failed validation\n");
            });
            step(compression, [&] {
                report.compress("ZLIB");
                // The Base64 text is discarded; only the cost of producing it is measured.
                base64(report.getData());
            });
            if (tracked) {
                keep(pipeline).addUsage(all);
            } else {
                keep(pipeline).addTime(total);
            }

            // The whole pipeline on the broken rig is one measurement: generation, a validation
            // and, when it fails, event filtering and a second validation, then compression and
            // Base64.
            measure(keep(mediation), tracked, [&] {
                Report_Document& mediated = broken.report();
                mediated.generate();
                if (mediated.validate() != 0) {
                    filterOperationalEvents(broken.schemaValidator(), mediated);
                    if (mediated.validate() != 0) std::fprintf(stderr, "bench: mediation left an invalid report\n");
                }
                mediated.compress("ZLIB");
                base64(mediated.getData());
            });
        }
        // Every row, including the limit's own row (ratio 1.00), is compared against the bare
        // limit's medians.
        const Sample bare = limit.result();
        printRow(events, "bare limit", bare, bare);
        printRow(events, "generation", generation.result(), bare);
        printRow(events, "validation", validation.result(), bare);
        printRow(events, "compression + Base64", compression.result(), bare);
        printRow(events, "generation+validation+compression", pipeline.result(), bare);
        printRow(events, "with mediation (one bad event)", mediation.result(), bare);
        std::fflush(table);
    }
}

// One stage alone, pass after pass, for a profiler (callgrind, perf): the
// stages before it run too, so that it has its input.
int runStage(const std::string& schemaPath, const std::string& stage, int events, int passes)
{
    // Any unknown stage name or a count of zero or less prints the usage and returns 2, which main
    // passes on as the exit status.
    const bool known = stage == "bare" || stage == "generation" || stage == "validation" || stage == "mediation";
    if (!known || events <= 0 || passes <= 0) {
        std::fprintf(stderr, "bench: --stage bare|generation|validation|mediation EVENTS PASSES\n");
        return 2;
    }
    // Only the mediation stage gets the rig with a non-conforming event.
    Report_Rig rig(schemaPath, events, stage == "mediation");
    Report_Document& report = rig.report();
    std::vector<double> ms;
    for (int pass = 0; pass < passes; ++pass) {
        if (stage == "bare") {
            const auto start = Clock::now();
            bareLimit(rig.parts());
            ms.push_back(millisecondsSince(start));
            continue;
        }
        // For generation the clock covers generate alone. For validation it is restarted after
        // generate, so only validate is timed. For mediation it covers generate, the failing
        // validate, the filter and the second validate.
        auto start = Clock::now();
        report.generate();
        if (stage != "generation") {
            start = stage == "validation" ? Clock::now() : start;
            if (report.validate() != 0 && stage == "mediation") {
                filterOperationalEvents(rig.schemaValidator(), report);
                report.validate();
            }
        }
        ms.push_back(millisecondsSince(start));
    }
    std::fprintf(table, "%s of %d events: median %.3f ms over %d passes\n", stage.c_str(), events,
                 median(ms), passes);
    return 0;
}

// 100,000 passes over a small report: the heap held must stay flat.
void soak(const std::string& schemaPath, long passes)
{
    // The broken rig makes each pass go through filtering as well. Tracking starts once, before
    // the loop, so every figure is measured from that single starting point.
    Report_Rig rig(schemaPath, 10, true);
    std::fprintf(table, "Soak: %ld passes of a 10-event report needing mediation; heap held:\n", passes);
    bench::startHeapTracking();
    // A line is printed every tenth of the run: 100,000 passes print every 10,000. Fewer than 10
    // passes print after each pass, because step is at least 1.
    const long step = std::max(1L, passes / 10);
    for (long pass = 1; pass <= passes; ++pass) {
        Report_Document& report = rig.report();
        report.generate();
        if (report.validate() != 0) {
            filterOperationalEvents(rig.schemaValidator(), report);
            report.validate();
        }
        report.compress("ZLIB");
        base64(report.getData());
        if (pass % step == 0) {
            // Stopping before printing keeps the table's own allocations out of the counts; resume
            // continues without resetting them.
            const bench::Heap_Usage usage = bench::stopHeapTracking();
            std::fprintf(table, "  after %7ld passes: held %8.1f KiB, peak %8.1f KiB above the start\n",
                         pass, static_cast<double>(usage.liveBytes) / 1024.0,
                         static_cast<double>(usage.peakBytes) / 1024.0);
            std::fflush(table);
            // Keep counting from the same starting point.
            bench::resumeHeapTracking();
        }
    }
    bench::stopHeapTracking();
}

// ------------------------------------------------------ web-service client

size_t appendToString(char* contents, size_t size, size_t count, void* data)
{
    // libcurl write callback: appends size * count bytes to the string given as WRITEDATA and
    // returns that count, which tells libcurl every byte was handled.
    static_cast<std::string*>(data)->append(contents, size * count);
    return size * count;
}

void benchWebService(bool quick)
{
    // Both sides fetch the same "/parameters" reply from one local service. The client also picks
    // one value out of it by its path.
    Fixed_Web_Service service({{"/parameters", json{{"data", parametersData()}}.dump()}});
    Curl_Data_Transfer transfer;
    WS_Parameters client(service.host(), service.port(), &transfer, WS_RESOURCE_PARAMETERS,
                         "/data/General/Serial");
    // The bare side reuses a single handle for every request, which lets libcurl keep its
    // connection between requests.
    CURL* curl = curl_easy_init();
    std::string body;
    const std::string url = service.host() + ":" + std::to_string(service.port()) + "/parameters";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Stops libcurl from using signals, which it needs when threads run alongside it.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

    // Counts requests until the slice has passed, then divides by the time actually elapsed. That
    // time can overshoot the slice by up to one request.
    const auto rate = [](const std::function<void()>& request, double seconds) {
        long count = 0;
        const auto start = Clock::now();
        while (millisecondsSince(start) < seconds * 1000.0) {
            request();
            ++count;
        }
        return static_cast<double>(count) / (millisecondsSince(start) / 1000.0);
    };
    std::vector<double> clientRates, bareRates;
    const double slice = quick ? 0.1 : 0.5;
    // The four rounds alternate the client and the bare side, so load changes on the machine reach
    // both, and the medians of the four are compared.
    for (int round = 0; round < 4; ++round) {
        clientRates.push_back(rate([&] {
            std::string value;
            client.read(value);
        }, slice));
        bareRates.push_back(rate([&] {
            body.clear();
            curl_easy_perform(curl);
        }, slice));
    }
    curl_easy_cleanup(curl);
    const double clientRate = median(clientRates);
    const double bareRate = median(bareRates);
    std::fprintf(table, "\nWeb-service client (one value out of \"/parameters\") against a bare libcurl GET "
                        "on a reused handle:\n");
    std::fprintf(table, "  client %9.0f requests/s   bare %9.0f requests/s   ratio (time) %5.2f\n",
                 clientRate, bareRate, bareRate / clientRate);
    std::fflush(table);
}

// ---------------------------------------------------------------- hub client

struct Counter {
    // Shared with callbacks on the clients' threads: value and connected change only under mutex,
    // and each change wakes the waiters on changed.
    std::mutex mutex;
    std::condition_variable changed;
    long value = 0;
    bool connected = false;

    void add()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++value;
        }
        changed.notify_all();
    }
    // Returns false when the limit passes before done holds. done is evaluated with the mutex
    // held, so it may read value and connected directly.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
};

std::unique_ptr<Hub_Client_Iface> hubClient(int port)
{
    // Each call makes a new client on the given local port, so every round and every queueing run
    // starts with its own state.
    Mqtt_Hub_Client_Factory factory(
        plainHubSettings(port, std::chrono::milliseconds(200), std::chrono::milliseconds(400)));
    return factory.createFromDeviceAuth("hub.example.net", "bench-1", Hub_Transport::MQTT);
}

const std::string kEventBody(1024, 'A'); // a compressed report of 1 KiB, Base64

double hubClientEventsPerSecond(int port, int events)
{
    auto client = hubClient(port);
    Counter counter;
    // connected follows the latest status and is true only while authenticated, so the wait below
    // ends at the first authentication.
    client->setConnectionStatusCallback([&counter](Hub_Connection_Status status, Hub_Connection_Reason) {
        {
            std::lock_guard<std::mutex> lock(counter.mutex);
            counter.connected = status == Hub_Connection_Status::AUTHENTICATED;
        }
        counter.changed.notify_all();
    });
    // After 60 seconds without authentication the round yields 0, and that 0 then enters the
    // median.
    if (!counter.waitFor([&] { return counter.connected; })) {
        std::fprintf(stderr, "bench: the hub client did not connect\n");
        return 0;
    }
    // The clock starts after connection, so connecting is not timed. Events are queued without
    // waiting, and the rate comes from the time until every confirmation callback has run.
    const auto start = Clock::now();
    for (int i = 0; i < events; ++i) {
        Hub_Message message = Hub_Message::createFromString(kEventBody);
        message.setProperty("type", "recorded");
        client->sendEventAsync(message, [&counter](Hub_Confirmation) { counter.add(); });
    }
    counter.waitFor([&] { return counter.value >= events; });
    return events / (millisecondsSince(start) / 1000.0);
}

// libmosquitto's callbacks are plain functions, so the counter travels as the user-data pointer
// given to mosquitto_new and is cast back in each callback.
struct Mosquitto_Counter {
    Counter counter;
    static void onConnect(mosquitto*, void* self, int code)
    {
        auto* me = static_cast<Mosquitto_Counter*>(self);
        {
            std::lock_guard<std::mutex> lock(me->counter.mutex);
            // In libmosquitto's connect callback, a code of 0 means the connection was accepted.
            me->counter.connected = code == 0;
        }
        me->counter.changed.notify_all();
    }
    // With QoS 1 this runs once the broker has acknowledged a message, so value counts confirmed
    // events as on the client side.
    static void onPublish(mosquitto*, void* self, int) { static_cast<Mosquitto_Counter*>(self)->counter.add(); }
};

double bareMosquittoEventsPerSecond(int port, int events)
{
    Mosquitto_Counter state;
    // state is the user data, so it must outlive the network thread, which is stopped before the
    // function returns.
    mosquitto* mosq = mosquitto_new("bench-bare", true, &state);
    mosquitto_connect_callback_set(mosq, &Mosquitto_Counter::onConnect);
    mosquitto_publish_callback_set(mosq, &Mosquitto_Counter::onPublish);
    mosquitto_connect(mosq, "127.0.0.1", port, 60);
    // The network loop runs in its own thread from here on, and the callbacks come from that
    // thread.
    mosquitto_loop_start(mosq);
    double rate = 0;
    if (state.counter.waitFor([&] { return state.counter.connected; })) {
        const auto start = Clock::now();
        for (int i = 0; i < events; ++i) {
            // QoS 1 without retain, the same 1 KiB body the client sends.
            mosquitto_publish(mosq, nullptr, "devices/bench-1/messages/events/type=recorded",
                              static_cast<int>(kEventBody.size()), kEventBody.data(), 1, false);
        }
        state.counter.waitFor([&] { return state.counter.value >= events; });
        rate = events / (millisecondsSince(start) / 1000.0);
    }
    // Teardown runs in this order: disconnect, stop the loop thread, then free the handle.
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    return rate;
}

// A port on 127.0.0.1 where nothing listens: the link stays down.
int closedPort()
{
    // The probe lives only inside this function; its port is returned for clients that should find
    // no listener.
    Local_Http_Server probe([](httplib::Server&) {});
    return probe.port();
}

double processCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Seconds and nanoseconds are joined into milliseconds: 2 s and 500,000,000 ns give 2500 ms.
    // The process clock counts CPU time of every thread, so the client's own threads are included.
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// CPU microseconds (every thread of the process) per event to queue `events`
// tracked events with a message time-out while the link is down, until the
// client's own threads have settled.
double hubClientQueueing(int port, int events)
{
    auto client = hubClient(port);
    // A long message time-out keeps queued events from expiring while they are counted.
    client->setOption("messageTimeout", 3600 * 1000);
    const double start = processCpuMilliseconds();
    for (int i = 0; i < events; ++i) {
        client->sendEventAsync(Hub_Message::createFromString(kEventBody), [](Hub_Confirmation) {});
    }
    // The pause lets the client's threads finish their work on the queue, and their CPU time
    // counts. For example, 150 ms of CPU over 1,000 events gives 150 µs per event.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return (processCpuMilliseconds() - start) * 1000.0 / events;
}

void benchHub(bool quick)
{
    // One local broker serves every round of both sides.
    Broker_Runner broker;
    const int events = quick ? 500 : 5000;
    std::vector<double> clientRates, bareRates;
    // Each round runs the client first, then bare libmosquitto, with the same number of events;
    // quick runs do a single round.
    for (int round = 0; round < (quick ? 1 : 3); ++round) {
        clientRates.push_back(hubClientEventsPerSecond(broker.port(), events));
        bareRates.push_back(bareMosquittoEventsPerSecond(broker.port(), events));
    }
    const double clientRate = median(clientRates);
    const double bareRate = median(bareRates);
    std::fprintf(table, "\nHub client against bare libmosquitto (QoS 1 events of 1 KiB to a local broker):\n");
    std::fprintf(table, "  events confirmed: client %9.0f events/s   bare %9.0f events/s   ratio (time) %5.2f\n",
                 clientRate, bareRate, bareRate / clientRate);
    // libmosquitto refuses to queue while it has never connected, so the
    // bookkeeping is judged by its growth: flat per event means O(log n) or better.
    const int down = closedPort();
    // growth is the ratio of the two per-event costs: 1.00 means the cost per event did not rise
    // when ten times as many events were queued.
    const double few = hubClientQueueing(down, 1000);
    const double many = hubClientQueueing(down, 10000);
    std::fprintf(table, "  queueing while the link is down (CPU of every thread): 1,000 events %6.2f µs/event, "
                        "10,000 events %6.2f µs/event, growth %5.2f\n",
                 few, many, many / few);
    std::fflush(table);
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    long soakPasses = 0;
    std::string stage;
    int stageEvents = 0;
    int stagePasses = 0;
    // --stage needs three words after it and --soak one. Anything else, including a flag missing
    // its words, prints the usage and exits 2. A non-numeric count becomes 0: runStage then
    // rejects it, and a soak of 0 runs the full benchmark instead.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            quick = true;
        } else if (argument == "--stage" && i + 3 < argc) {
            stage = argv[i + 1];
            stageEvents = std::atoi(argv[i + 2]);
            stagePasses = std::atoi(argv[i + 3]);
            i += 3;
        } else if (argument == "--soak" && i + 1 < argc) {
            soakPasses = std::atol(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--soak PASSES] [--stage NAME EVENTS PASSES]\n", argv[0]);
            return 2;
        }
    }
    // The table goes to the original standard output; the service's traces to /dev/null.
    const int out = dup(STDOUT_FILENO);
    // The duplicate descriptor stays on the real standard output, so once freopen sends stdout to
    // /dev/null the table still reaches the terminal.
    table = fdopen(out, "w");
    if (table == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    // Both libraries are initialised once, before any curl handle or hub client is made.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    mosquitto_lib_init();

    Temp_Dir dir;
    std::string schema = kSchema;
    // The "EVENTS" placeholder, 6 characters long, is replaced with the path of the written events
    // file, so the "$ref" names that file.
    schema.replace(schema.find("EVENTS"), 6, dir.write("events.json", kEventsSchema));
    const std::string schemaPath = dir.write("schema.json", schema);

    int status = 0;
    // A stage run takes precedence over a soak, and a soak over the full benchmark; only the stage
    // run sets a non-zero status.
    if (!stage.empty()) {
        status = runStage(schemaPath, stage, stageEvents, stagePasses);
    } else if (soakPasses > 0) {
        soak(schemaPath, soakPasses);
    } else {
        benchReports(schemaPath, quick);
        benchWebService(quick);
        benchHub(quick);
    }
    // Cleanup runs in the reverse order of initialisation, after every benchmark object has been
    // destroyed.
    mosquitto_lib_cleanup();
    curl_global_cleanup();
    std::fclose(table);
    return status;
}
