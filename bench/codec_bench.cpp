// Cost of the per-request and per-reply protocol work of one survey tick.

#include <benchmark/benchmark.h>

#include <string>

#include "protocol/command_catalogue.h"
#include "protocol/frame_assembler.h"
#include "protocol/reply_reading.h"

namespace veltor {
namespace {

// Times a request built without a data argument, the base figure for the set-speed case below,
// which passes one.
void BM_BuildPollRequest(benchmark::State& state) {
  for (auto _ : state) {
    Request request = BuildRequest("01", command::kPhaseACurrent);
    // The frame is otherwise unused, so without this the compiler could drop work that is meant to
    // be timed.
    benchmark::DoNotOptimize(request.WireFrame.data());
  }
}
BENCHMARK(BM_BuildPollRequest);

void BM_BuildSetSpeedRequest(benchmark::State& state) {
  for (auto _ : state) {
    Request request = BuildRequest("01", command::kSetSpeed, kSpeedCodes[0].Code);
    benchmark::DoNotOptimize(request.WireFrame.data());
  }
}
BENCHMARK(BM_BuildSetSpeedRequest);

// One receive event holding a whole reply: assemble, read the reply, read its number.
void BM_AssembleAndReadNumberReply(benchmark::State& state) {
  const std::string frame = "#GHHIGGGHGHIJQISJ\r";
  // Built once outside the loop, so its construction is not timed and any state it keeps carries
  // over from one pass to the next.
  FrameAssembler assembler;
  for (auto _ : state) {
    // If Feed gave no payload, the body would be skipped and the figure would cover assembly
    // alone, with no error.
    for (const std::string& payload : assembler.Feed(frame)) {
      const ReplyReading reading = ReadReply(payload);
      auto value = ReadHexNumber(reading.Fields.Data);
      benchmark::DoNotOptimize(value);
    }
  }
  // Turns the time into bytes per second: the frame is 18 bytes with its carriage return, so 1000
  // passes count as 18000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_AssembleAndReadNumberReply);

// Same path with a 28-byte frame, ending in the alarm decoder instead of the number reader.
void BM_AssembleAndReadAlarmReply(benchmark::State& state) {
  const std::string frame = "#GHHNGGGMGHGGMKGGJIGGSOVPGQ\r";
  FrameAssembler assembler;
  for (auto _ : state) {
    for (const std::string& payload : assembler.Feed(frame)) {
      const ReplyReading reading = ReadReply(payload);
      auto report = ReadAlarmReport(reading.Fields.Data);
      benchmark::DoNotOptimize(report);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_AssembleAndReadAlarmReply);

}  // namespace
}  // namespace veltor

BENCHMARK_MAIN();
